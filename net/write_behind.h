#pragma once
// File writes on a thread of their own, so that the thread that makes the
// bytes (TLS decryption, an LZMA decoder) does not also wait for the disk.
// A few fixed buffers go round between the two threads: a producer that gets
// ahead of the disk waits for a free one, so memory stays bounded and every
// wait is for at most that many writes. One file at a time; a file_sink given
// a writer sends its bytes through it.

#include <windows.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace net_fs {

class write_behind {
public:
    // Sees each piece of the file, in order, on the writing thread, before it
    // is written (a checksum that is only needed at the file's end).
    using tap_fn = std::function<void(const char* data, std::size_t len)>;

    write_behind(std::size_t buffer_size, unsigned buffer_count);
    write_behind(const write_behind&) = delete;
    write_behind& operator=(const write_behind&) = delete;
    ~write_behind();  // drops what is queued, waits for the write under way

    // Makes the buffers and the thread (once); false when either cannot be
    // made, and the caller writes for itself.
    bool start() noexcept;

    // A new file: the error of the last one is forgotten. The handle must
    // stay open until drain or cancel returns.
    void begin(HANDLE file, tap_fn tap);
    // Copies the bytes and queues each buffer that fills. False once a write
    // of this file has failed (error() says why).
    bool write(const char* data, std::size_t len);
    // Where the next write's bytes go (a free buffer is taken when none is
    // being filled) and how much room is there: bytes placed there and then
    // written from that place are not copied. Null once a write has failed.
    char* reserve(std::size_t& room);
    // Queues what is gathered and waits until all of it is written.
    bool drain();
    // Drops what is queued and waits for the write under way: then nothing
    // touches the handle any more.
    void cancel();
    DWORD error();

private:
    struct piece {
        char* data;
        std::size_t len;
    };

    void run();
    bool take_fill();
    void submit_fill();

    const std::size_t buffer_size_;
    const unsigned buffer_count_;
    std::vector<std::unique_ptr<char[]>> storage_;
    std::thread thread_;

    SRWLOCK lock_ = SRWLOCK_INIT;                        // held through raii::srw_guard
    CONDITION_VARIABLE work_ = CONDITION_VARIABLE_INIT;  // the writer: a piece is queued, or stop
    CONDITION_VARIABLE space_ =
        CONDITION_VARIABLE_INIT;  // the producer: a buffer is free, or the writer is idle
    std::vector<char*> free_;
    std::deque<piece> ready_;
    bool busy_ = false;
    bool stop_ = false;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    tap_fn tap_;
    DWORD error_ = 0;

    // The producer's buffer being filled (the producer's own).
    char* fill_ = nullptr;
    std::size_t fill_used_ = 0;
};

}  // namespace net_fs
