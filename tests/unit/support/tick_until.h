#pragma once
// Runs the calling thread's task pool as the application window's timer does,
// for tests that wait on work the pool completes.

#include <chrono>
#include <functional>

namespace test_support {

// Dispatches the thread's pending messages and ticks the task pool until pred
// holds or limit has passed; true when pred held. step, when set, runs before
// each tick (a test's clock moving on, say).
bool tick_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30),
                const std::function<void()>& step = {});

}  // namespace test_support
