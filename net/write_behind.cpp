/*
 * Runs the handoff declared in write_behind.h. The producer fills fill_ through write or reserve,
 * and submit_fill moves it onto ready_. run, on its own thread, takes each piece off ready_,
 * passes it to the tap, writes it with the lock released, and returns the buffer to free_. The
 * lock guards free_, ready_, busy_, stop_, file_, tap_ and error_: work_ wakes the writer, and
 * space_ wakes a producer that waits for a buffer or for the queue to empty.
 */
#include "net/write_behind.h"

#include "foundation/srw_guard.h"
#include "net/file_sink.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace net_fs {

write_behind::write_behind(std::size_t buffer_size, unsigned buffer_count)
    : buffer_size_(std::max<std::size_t>(buffer_size, 1)), buffer_count_(std::max(buffer_count, 1u))
{
}

write_behind::~write_behind()
{
    // A writer whose start never succeeded has no thread to stop.
    if (!thread_.joinable())
        return;
    // cancel drops the queued pieces and waits out the one in progress, so the thread sees stop_
    // only while idle.
    cancel();
    {
        raii::srw_guard g(lock_);
        stop_ = true;
    }
    WakeConditionVariable(&work_);
    thread_.join();
}

bool write_behind::start() noexcept
{
    if (thread_.joinable())
        return true;
    try {
        // After a failure everything made so far is freed, and a later start makes all the buffers
        // again.
        while (storage_.size() < buffer_count_) {
            storage_.emplace_back(new char[buffer_size_]);
            free_.push_back(storage_.back().get());
        }
        thread_ = std::thread([this] { run(); });
        return true;
    } catch (...) {
        free_.clear();
        storage_.clear();
        return false;
    }
}

void write_behind::run()
{
    raii::srw_guard lock(lock_);
    for (;;) {
        lock.wait(work_, [this] { return stop_ || !ready_.empty(); });
        if (stop_)
            return;
        const piece p = ready_.front();
        ready_.pop_front();
        // busy_ tells drain and cancel that a piece has left ready_ but is not written yet, so
        // they wait for it too.
        busy_ = true;
        const HANDLE file = file_;
        // After a file's first failed write, later pieces still reach the tap but not the disk.
        const bool write = error_ == 0;
        lock.unlock();
        // The tap sees every piece, written or not: a checksum that fails
        // still reads as the archive's fault rather than the disk's.
        if (tap_)
            tap_(p.data, p.len);
        const DWORD e = write ? write_all(file, p.data, p.len) : 0;
        lock.lock();
        // Only the first error of a file is kept.
        if (e != 0 && error_ == 0)
            error_ = e;
        free_.push_back(p.data);
        busy_ = false;
        // Every waiter on space_ is woken: a producer waiting for a buffer, and one waiting for
        // the queue to empty.
        WakeAllConditionVariable(&space_);
    }
}

void write_behind::begin(HANDLE file, tap_fn tap)
{
    // The previous file's pieces are dropped and its last write finished before file_ and tap_
    // change.
    cancel();
    raii::srw_guard g(lock_);
    file_ = file;
    tap_ = std::move(tap);
    error_ = 0;
}

void write_behind::submit_fill()
{
    {
        raii::srw_guard g(lock_);
        ready_.push_back({fill_, fill_used_});
    }
    // fill_ is the producer's own, so it is reset outside the lock.
    fill_ = nullptr;
    fill_used_ = 0;
    WakeConditionVariable(&work_);
}

bool write_behind::take_fill()
{
    raii::srw_guard lock(lock_);
    // Blocks while every buffer is queued or being written; a failed write ends the wait with
    // false.
    lock.wait(space_, [this] { return error_ != 0 || !free_.empty(); });
    if (error_ != 0)
        return false;
    fill_ = free_.back();
    free_.pop_back();
    fill_used_ = 0;
    return true;
}

char* write_behind::reserve(std::size_t& room)
{
    if (!fill_ && !take_fill())
        return nullptr;
    // With 1000 of 4096 bytes used, room is 3096 and the pointer is at offset 1000.
    room = buffer_size_ - fill_used_;
    return fill_ + fill_used_;
}

bool write_behind::write(const char* data, std::size_t len)
{
    while (len > 0) {
        if (!fill_ && !take_fill())
            return false;
        const std::size_t n = std::min(len, buffer_size_ - fill_used_);
        // Bytes that were received into the reserved room are there already;
        // any others there (framing before them) have been read.
        if (data != fill_ + fill_used_)
            std::memmove(fill_ + fill_used_, data, n);
        fill_used_ += n;
        data += n;
        len -= n;
        // A full buffer is queued at once; a partial one waits for more bytes or for drain.
        if (fill_used_ == buffer_size_)
            submit_fill();
    }
    raii::srw_guard g(lock_);
    return error_ == 0;
}

bool write_behind::drain()
{
    if (fill_ && fill_used_ > 0)
        submit_fill();
    raii::srw_guard lock(lock_);
    // A buffer taken by reserve but never filled goes back to free_.
    if (fill_) {
        free_.push_back(fill_);
        fill_ = nullptr;
    }
    lock.wait(space_, [this] { return ready_.empty() && !busy_; });
    return error_ == 0;
}

void write_behind::cancel()
{
    raii::srw_guard lock(lock_);
    if (fill_) {
        free_.push_back(fill_);
        fill_ = nullptr;
        fill_used_ = 0;
    }
    for (const piece& p : ready_)
        free_.push_back(p.data);
    ready_.clear();
    // Waits for the piece in progress, which may still use file_ and tap_.
    lock.wait(space_, [this] { return ready_.empty() && !busy_; });
    file_ = INVALID_HANDLE_VALUE;
    tap_ = nullptr;
}

DWORD write_behind::error()
{
    raii::srw_guard g(lock_);
    return error_;
}

}  // namespace net_fs
