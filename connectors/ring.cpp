/*
 * Implements one ring of the command pipe: the constructor fixes this side's data size, clear and
 * stamp prepare the shared header, try_write appends a frame and then advances published, and read
 * takes one frame and advances read. Each side moves only its own index, and every header value is
 * re-read and range-checked on each call because the other process may have written anything
 * there.
 */
#include "connectors/ring.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace pipe {

// These offsets are the wire layout both processes share; header_size 17 is the four words plus
// the shared byte.
static_assert(offsetof(ring_header, capacity) == 0);
static_assert(offsetof(ring_header, read) == 4);
static_assert(offsetof(ring_header, published) == 8);
static_assert(offsetof(ring_header, write) == 12);
static_assert(offsetof(ring_header, shared) == 16);

const char* to_string(ring_status s)
{
    switch (s) {
        case ring_status::ok:
            return "ok";
        case ring_status::empty:
            return "empty";
        case ring_status::full:
            return "full";
        case ring_status::too_large:
            return "too large";
        case ring_status::bad_header:
            return "bad header";
        case ring_status::bad_frame:
            return "bad frame";
    }
    return "?";
}

ring::ring(std::span<std::byte> mem, std::uint32_t reserve) : mem_(mem), reserve_(reserve), capacity_(0)
{
    // A span too small for a frame leaves capacity 0: every operation then
    // reports a bad header instead of touching memory.
    if (mem.size() >= min_mapping && mem.size() <= UINT32_MAX && reserve < mem.size() - header_size)
        capacity_ = static_cast<std::uint32_t>(mem.size() - header_size);
}

std::uint32_t ring::max_text() const
{
    // With capacity 1024 and reserve 1 the longest text is 1024 - 1 - 5 = 1018 bytes.
    const std::uint32_t frame_overhead = length_size + 1;  // length word and NUL
    if (capacity_ < reserve_ + frame_overhead)
        return 0;
    return capacity_ - reserve_ - frame_overhead;
}

std::uint32_t ring::load(std::uint32_t ring_header::*field) const
{
    // atomic_ref on the mapped word pairs this acquire with the other process's release store, so
    // frame bytes written before published was stored are visible once it is loaded; the word must
    // be 4-byte aligned.
    return std::atomic_ref<std::uint32_t>(header()->*field).load(std::memory_order_acquire);
}

void ring::store(std::uint32_t ring_header::*field, std::uint32_t value)
{
    std::atomic_ref<std::uint32_t>(header()->*field).store(value, std::memory_order_release);
}

void ring::clear()
{
    if (capacity_ == 0)
        return;
    // Also zeros the capacity word, so header_ok fails on both sides until stamp runs.
    std::memset(mem_.data(), 0, mem_.size());
}

void ring::stamp()
{
    if (capacity_ == 0)
        return;
    // Capacity is released before the shared flag.
    store(&ring_header::capacity, capacity_);
    std::atomic_ref<std::uint8_t>(header()->shared).store(1, std::memory_order_release);
}

bool ring::header_ok(std::uint32_t& read, std::uint32_t& published) const
{
    if (capacity_ == 0)
        return false;
    // Offsets only mean something when both ends agree on the data size.
    if (load(&ring_header::capacity) != capacity_)
        return false;
    published = load(&ring_header::published);
    read = load(&ring_header::read);
    return read < capacity_ && published < capacity_;
}

void ring::copy_in(std::uint32_t pos, const void* src, std::uint32_t n)
{
    const auto* s = static_cast<const std::byte*>(src);
    // Splits at the end of the data area: pos 1020, n 10 and capacity 1024 copy 4 bytes at the end
    // and 6 at the start; without wrapping the second copy has length 0. pos must be below
    // capacity_.
    const std::uint32_t first = n < capacity_ - pos ? n : capacity_ - pos;
    std::memcpy(data() + pos, s, first);
    std::memcpy(data(), s + first, n - first);
}

void ring::copy_out(std::uint32_t pos, void* dst, std::uint32_t n) const
{
    auto* d = static_cast<std::byte*>(dst);
    const std::uint32_t first = n < capacity_ - pos ? n : capacity_ - pos;
    std::memcpy(d, data() + pos, first);
    std::memcpy(d + first, data(), n - first);
}

std::uint32_t ring::unread() const
{
    std::uint32_t read = 0, published = 0;
    if (!header_ok(read, published))
        return 0;
    // Adding capacity_ undoes the unsigned wrap: read 1000, published 20 and capacity 1024 give
    // 44.
    return (published - read + capacity_) % capacity_;
}

ring_status ring::try_write(std::string_view text)
{
    if (capacity_ == 0)
        return ring_status::bad_header;
    if (text.size() > max_text())
        return ring_status::too_large;

    std::uint32_t read = 0, published = 0;
    if (!header_ok(read, published))
        return ring_status::bad_header;

    const auto n = static_cast<std::uint32_t>(text.size());
    // "hi" needs 4 + 2 + 1 = 7 bytes, and its little-endian length word holds 3, the text plus
    // NUL.
    const std::uint32_t frame = length_size + n + 1;
    const std::uint32_t used = (published - read + capacity_) % capacity_;
    // With the default reserve of 1 a full ring never moves published onto read, which the reader
    // would take as empty.
    const std::uint32_t free = capacity_ - used - reserve_;
    if (frame > free)
        return ring_status::full;

    // Start at the last whole message: bytes a writer left past it were never
    // published and must not become part of a frame.
    std::uint32_t pos = published;
    const std::uint32_t length = n + 1;
    const unsigned char word[length_size] = {
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    copy_in(pos, word, length_size);
    pos = (pos + length_size) % capacity_;
    copy_in(pos, text.data(), n);
    pos = (pos + n) % capacity_;
    const char nul = 0;
    copy_in(pos, &nul, 1);
    pos = (pos + 1) % capacity_;

    // published is stored last, after every frame byte, so the reader never sees a partial frame.
    store(&ring_header::write, pos);
    store(&ring_header::published, pos);
    return ring_status::ok;
}

ring_status ring::read(std::span<char> scratch, std::string_view& text, std::string& error)
{
    text = {};
    std::uint32_t read = 0, published = 0;
    // A too-small ring is reported without touching the header; the repair below drops whatever
    // was unread.
    if (!header_ok(read, published)) {
        char buf[160];
        if (capacity_ == 0) {
            std::snprintf(buf, sizeof buf, "cmd pipe ring too small");
        } else {
            std::snprintf(buf, sizeof buf,
                          "cmd pipe bad header: capacity %u (expected %u), read %u, published %u",
                          static_cast<unsigned>(load(&ring_header::capacity)),
                          static_cast<unsigned>(capacity_), static_cast<unsigned>(load(&ring_header::read)),
                          static_cast<unsigned>(load(&ring_header::published)));
            // Our own index may be repaired when the writer's is sane.
            if (load(&ring_header::capacity) == capacity_ && published < capacity_)
                store(&ring_header::read, published);
        }
        error = buf;
        return ring_status::bad_header;
    }
    if (read == published)
        return ring_status::empty;

    const std::uint32_t used = (published - read + capacity_) % capacity_;
    // length stays 0 when fewer than four bytes are published, which the check below rejects.
    std::uint32_t length = 0;
    if (used >= length_size) {
        unsigned char word[length_size];
        copy_out(read, word, length_size);
        length = word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<std::uint32_t>(word[3]) << 24);
    }
    // The frame must lie within what was published and leave room in scratch
    // for our own terminator; a zero length carries no text at all.
    if (used < length_size || length == 0 || length > used - length_size || length >= scratch.size()) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "cmd pipe bad frame: length %u, %u bytes published, buffer %u; dropped",
                      static_cast<unsigned>(length), static_cast<unsigned>(used),
                      static_cast<unsigned>(scratch.size()));
        error = buf;
        // Skipping to published discards the bad frame and everything behind it, whose bounds
        // would depend on it.
        store(&ring_header::read, published);
        return ring_status::bad_frame;
    }

    copy_out((read + length_size) % capacity_, scratch.data(), length);
    // length includes the writer's NUL, and our terminator follows it; a 4096-byte scratch accepts
    // lengths up to 4095.
    scratch[length] = '\0';
    store(&ring_header::read, (read + length_size + length) % capacity_);
    // strlen stops at the first NUL, so a text with an embedded NUL is cut short there.
    text = std::string_view(scratch.data(), std::strlen(scratch.data()));
    return ring_status::ok;
}

ring_status write_bounded(ring& r, std::string_view text, int max_waits,
                          const std::function<void()>& wait_step)
{
    ring_status s = r.try_write(text);
    // Only full is retried: max_waits 0 means a single try, and too_large or bad_header returns at
    // once.
    for (int i = 0; s == ring_status::full && i < max_waits; ++i) {
        if (wait_step)
            wait_step();
        s = r.try_write(text);
    }
    return s;
}

}  // namespace pipe
