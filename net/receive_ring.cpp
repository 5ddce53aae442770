/*
 * Runs a background thread that pulls bytes from a source callback into a fixed-size circular
 * buffer while the owning thread reads them out with read and peek. Positions are 64-bit running
 * counts, and a buffer index is a count modulo size. received_, consumed_ and the flags are shared
 * under lock_; the reader keeps read_pos_, known_received_ and released_ to itself and takes the
 * lock only to refresh a count or hand room back. data_ wakes a waiting reader; space_ wakes the
 * receiver when room frees or stop is requested. start must come before read, and stop, also run
 * by the destructor, joins the thread.
 */
#include "net/receive_ring.h"

#include "foundation/srw_guard.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace https {

// size_ is at least 1 and max_receive_ is clamped to 1 through size_.
receive_ring::receive_ring(std::size_t size, std::size_t max_receive)
    : size_(std::max<std::size_t>(size, 1)), max_receive_(std::clamp<std::size_t>(max_receive, 1, size_))
{
}

receive_ring::~receive_ring()
{
    stop();
}

bool receive_ring::start(source_fn source) noexcept
{
    // A ring already running cannot be started again; after stop it can, keeping its buffer and
    // resetting all counts.
    if (thread_.joinable())
        return false;
    try {
        if (!ring_)
            ring_.reset(new unsigned char[size_]);  // not cleared: only received bytes are read
        source_ = std::move(source);
        received_ = consumed_ = 0;
        read_pos_ = known_received_ = released_ = 0;
        ended_ = stop_ = reader_waits_ = receiver_waits_ = false;
        end_code_ = 0;
        thread_ = std::thread([this] { run(); });
        return true;
    } catch (...) {
        source_ = nullptr;
        return false;
    }
}

void receive_ring::stop()
{
    if (!thread_.joinable())
        return;
    {
        raii::srw_guard g(lock_);
        stop_ = true;
    }
    // The receiver sleeps only on space_, both while full and after the end, so that is the one it
    // needs woken.
    WakeConditionVariable(&space_);
    thread_.join();
    source_ = nullptr;
}

void receive_ring::run()
{
    const std::size_t min_room = this->min_room();
    std::uint64_t pos = 0;       // this thread's copy of received_
    std::uint64_t consumed = 0;  // its last look at consumed_
    for (;;) {
        // Checked first against its own last view of consumed_, so the lock is taken only when
        // room looks short.
        if (size_ - (pos - consumed) < min_room) {
            bool stopping;
            {
                raii::srw_guard g(lock_);
                while (!stop_ && size_ - (pos - consumed_) < min_room) {
                    receiver_waits_ = true;
                    g.sleep(space_, INFINITE);  // the owner's stop ends it
                }
                receiver_waits_ = false;
                consumed = consumed_;
                stopping = stop_;
            }
            if (stopping)
                return;
        }
        const std::size_t at = static_cast<std::size_t>(pos % size_);
        // Room is limited by free space, by the distance to the buffer's end so a receive never
        // wraps, and by max_receive_: size 100, pos 190, consumed 150 gives free 60, at 90 and
        // room 10.
        const std::size_t room =
            std::min({static_cast<std::size_t>(size_ - (pos - consumed)), size_ - at, max_receive_});
        const int n = source_(ring_.get() + at, room);
        // A source asking to retry publishes nothing and is called again.
        if (n == MBEDTLS_ERR_SSL_WANT_READ)
            continue;
        bool wake;
        {
            raii::srw_guard g(lock_);
            if (n > 0)
                received_ += static_cast<std::size_t>(n);
            else {
                ended_ = true;
                // Zero or a negative code ends receiving; the code is kept for the reader.
                end_code_ = n;
            }
            consumed = consumed_;
            wake = reader_waits_;
        }
        if (wake)
            WakeConditionVariable(&data_);
        if (n <= 0)
            break;
        pos += static_cast<std::size_t>(n);
    }
    // The end is known; stay until the owner stops the ring.
    raii::srw_guard g(lock_);
    g.wait(space_, [this] { return stop_; });
}

void receive_ring::copy_out(std::uint64_t from, unsigned char* buf, std::size_t len) const
{
    const std::size_t at = static_cast<std::size_t>(from % size_);
    // Splits a copy that wraps: size 100, from 190, len 20 copies 10 bytes from index 90 and 10
    // from index 0.
    const std::size_t first = std::min(len, size_ - at);
    std::memcpy(buf, ring_.get() + at, first);
    if (first < len)
        std::memcpy(buf + first, ring_.get(), len - first);
}

void receive_ring::release()
{
    bool wake;
    {
        raii::srw_guard g(lock_);
        // Publishes the reader's position so the receiver may overwrite everything before it.
        consumed_ = read_pos_;
        // Woken only once the room it waits for is there.
        wake = receiver_waits_ && size_ - (received_ - consumed_) >= min_room();
    }
    released_ = read_pos_;
    if (wake)
        WakeConditionVariable(&space_);
}

std::size_t receive_ring::ready(std::size_t want)
{
    // The lock is taken only when the cached count falls short of want; the result may exceed
    // want.
    if (known_received_ - read_pos_ < want && thread_.joinable()) {
        raii::srw_guard g(lock_);
        known_received_ = received_;
    }
    return static_cast<std::size_t>(known_received_ - read_pos_);
}

std::size_t receive_ring::peek(unsigned char* buf, std::size_t len)
{
    // Copies without moving read_pos_, so the same bytes are returned by the next read.
    const std::size_t n = std::min(len, ready(len));
    if (n > 0)
        copy_out(read_pos_, buf, n);
    return n;
}

int receive_ring::read(unsigned char* buf, std::size_t len, std::uint32_t wait_ms)
{
    if (!thread_.joinable())
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    if (len == 0)
        return 0;
    if (known_received_ == read_pos_) {
        // Room is handed back before a wait, so the receiver never waits on a waiting reader.
        if (released_ != read_pos_)
            release();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        raii::srw_guard g(lock_);
        // Waits until data arrives, the source ends or the deadline passes; a wait_ms of 0 does
        // not sleep.
        while (received_ == read_pos_ && !ended_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                break;
            reader_waits_ = true;
            g.sleep(data_, static_cast<DWORD>(left));
            reader_waits_ = false;
        }
        known_received_ = received_;
        if (known_received_ == read_pos_)
            return ended_ ? end_code_ : MBEDTLS_ERR_SSL_WANT_READ;
    }
    // Capped at INT_MAX so the count fits the int return.
    const std::size_t n = std::min(
        {len, static_cast<std::size_t>(known_received_ - read_pos_), static_cast<std::size_t>(INT_MAX)});
    copy_out(read_pos_, buf, n);
    read_pos_ += n;
    // Room is handed back in batches of at least min_room bytes, keeping lock traffic low.
    if (read_pos_ - released_ >= min_room())
        release();
    return static_cast<int>(n);
}

}  // namespace https
