#pragma once
// One direction of the game command pipe over plain memory: a header of four
// little-endian u32 indices and a shared byte, then a circular data area that
// carries length-prefixed, NUL-terminated texts. The other end is another
// process, so everything read from the header or the frames is checked before
// it is used. No Windows here: the mapping is someone else's job.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace pipe {

// Wire layout at the start of a mapping; the data area starts at header_size.
struct ring_header {
    std::uint32_t capacity;   // size of the data area
    std::uint32_t read;       // moved by the reader only
    std::uint32_t published;  // write offset after the last whole message
    std::uint32_t write;      // moved by the writer only
    std::uint8_t shared;      // 1: the header lives in shared memory
};

enum class ring_status {
    ok,
    empty,       // nothing published
    full,        // not enough free space now
    too_large,   // could never fit, not even in an empty ring
    bad_header,  // capacity or an index does not match this side's layout
    bad_frame,   // a length word that the published bytes cannot hold
};

const char* to_string(ring_status s);

class ring {
public:
    static constexpr std::uint32_t header_size = 17;
    static constexpr std::uint32_t length_size = 4;
    static constexpr std::uint32_t min_mapping = header_size + 8;

    // mem is the whole mapping (header and data), 4-byte aligned and at least
    // min_mapping bytes; reserve bytes of the data area always stay free.
    explicit ring(std::span<std::byte> mem, std::uint32_t reserve = 1);

    // The data area size this side uses, whatever the header says.
    std::uint32_t capacity() const { return capacity_; }
    // Longest text one message can carry.
    std::uint32_t max_text() const;

    // Zeros header and data (the side that created the mapping).
    void clear();
    // Writes this side's capacity and the shared flag (both sides do).
    void stamp();

    // Writes the whole frame or nothing: ok, full, too_large or bad_header.
    // The text ends at its first NUL for the reader.
    ring_status try_write(std::string_view text);

    // One message into scratch, NUL-terminated by us; text views it until the
    // next read. ok, empty, bad_header or bad_frame; on the last two error
    // says why, and after a bad frame everything published is dropped.
    ring_status read(std::span<char> scratch, std::string_view& text, std::string& error);

    // Bytes published and not yet read, 0 when the header is not usable.
    std::uint32_t unread() const;

private:
    ring_header* header() const { return reinterpret_cast<ring_header*>(mem_.data()); }
    std::byte* data() const { return mem_.data() + header_size; }
    std::uint32_t load(std::uint32_t ring_header::*field) const;
    void store(std::uint32_t ring_header::*field, std::uint32_t value);
    bool header_ok(std::uint32_t& read, std::uint32_t& published) const;
    void copy_in(std::uint32_t pos, const void* src, std::uint32_t n);
    void copy_out(std::uint32_t pos, void* dst, std::uint32_t n) const;

    std::span<std::byte> mem_;
    std::uint32_t reserve_;
    std::uint32_t capacity_;
};

// Retries a full ring: after each full try, wait_step() runs (it sleeps, or
// lets a reader in) until max_waits waits have passed. Returns the last status.
ring_status write_bounded(ring& r, std::string_view text, int max_waits,
                          const std::function<void()>& wait_step);

}  // namespace pipe
