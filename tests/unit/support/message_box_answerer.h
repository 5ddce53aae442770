#pragma once
// Answers the first visible message box of this process with OK, from a thread
// of its own while the test's thread sits in the box's loop, and keeps its
// caption and text. Gives up after 20 seconds.

#include <atomic>
#include <string>
#include <thread>

namespace test_support {

class message_box_answerer {
public:
    message_box_answerer();
    ~message_box_answerer();
    message_box_answerer(const message_box_answerer&) = delete;
    message_box_answerer& operator=(const message_box_answerer&) = delete;

    std::wstring caption, text;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace test_support
