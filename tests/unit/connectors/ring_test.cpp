// The command ring's framing on plain memory: wire bytes, wrap-around, limits,
// and what a reader does with a header or frame that another process spoiled.

#include "connectors/ring.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

using pipe::ring;
using pipe::ring_status;

namespace {

// Sixteen guard words on each side hold 0xA5, so any write outside the ring's span changes a guard
// byte.
constexpr std::uint32_t guard_words = 16;
constexpr unsigned char guard_byte = 0xA5;

// A mapping-sized buffer with guard bytes on both sides, 4-byte aligned.
struct memory {
    // (n + 3) / 4 rounds up to whole words; a 64-byte ring gets 16 words plus 32 guard words. Only
    // the first n bytes after the front guard are zeroed, so any rounding bytes keep the guard
    // pattern and are checked with the tail.
    explicit memory(std::uint32_t n) : words((n + 3) / 4 + 2 * guard_words), size(n)
    {
        std::memset(words.data(), guard_byte, words.size() * 4);
        std::memset(bytes(), 0, size);
    }
    std::byte* bytes() { return reinterpret_cast<std::byte*>(words.data() + guard_words); }
    std::span<std::byte> span() { return {bytes(), size}; }
    // Points past the header; the stamp test shows the header takes 17 bytes, so data() is where
    // frames begin.
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(bytes()) + ring::header_size; }
    void set(std::uint32_t offset, std::uint32_t value) { std::memcpy(bytes() + offset, &value, 4); }
    // Reads through a uint32 pointer; this is aligned because bytes() is word-aligned and every
    // header offset used is a multiple of 4.
    std::uint32_t get(std::uint32_t offset) { return *reinterpret_cast<std::uint32_t*>(bytes() + offset); }
    bool guards_intact()
    {
        const auto* all = reinterpret_cast<const unsigned char*>(words.data());
        for (std::uint32_t i = 0; i < guard_words * 4; ++i)
            if (all[i] != guard_byte)
                return false;
        const std::size_t tail = guard_words * 4 + size;
        for (std::size_t i = tail; i < words.size() * 4; ++i)
            if (all[i] != guard_byte)
                return false;
        return true;
    }

    std::vector<std::uint32_t> words;
    std::uint32_t size;
};

// Offsets of the header's four 32-bit words: capacity, read index, published index and write
// index.
constexpr std::uint32_t cap_off = 0, read_off = 4, pub_off = 8, write_off = 12;

// A stamped ring whose indices all stand at pos.
struct fixture {
    // Setting all three indices to pos gives an empty ring whose next frame starts at pos, which
    // lets tests place frames across the wrap point.
    explicit fixture(std::uint32_t size = 64, std::uint32_t pos = 0) : mem(size), r(mem.span())
    {
        r.clear();
        r.stamp();
        mem.set(read_off, pos);
        mem.set(pub_off, pos);
        mem.set(write_off, pos);
    }
    std::string read_one(ring_status expect = ring_status::ok)
    {
        std::string_view text;
        std::string err;
        EXPECT_EQ(r.read(scratch, text, err), expect) << err;
        return std::string(text);
    }
    memory mem;
    ring r;
    std::vector<char> scratch = std::vector<char>(64, 'X');
};

}  // namespace

TEST(Ring, StampWritesCapacityAndSharedFlag)
{
    memory mem(64);
    ring r(mem.span());
    r.stamp();
    // Capacity is the mapping minus the header: 64 − 17 = 47. Byte 16, just after the four words,
    // is the shared flag that stamp sets to 1.
    EXPECT_EQ(r.capacity(), 64u - 17u);
    EXPECT_EQ(mem.get(cap_off), 47u);
    EXPECT_EQ(static_cast<int>(mem.bytes()[16]), 1);
}

TEST(Ring, EmptyBracesAreSevenBytesOnTheWire)
{
    fixture f;
    ASSERT_EQ(f.r.try_write("{}"), ring_status::ok);
    // A frame is a 4-byte little-endian length that counts the text and its NUL (2 + 1 = 3), then
    // the text and the NUL: 4 + 2 + 1 = 7 bytes. Published and write move to 7, and read stays 0
    // until the reader takes the frame.
    const std::uint8_t expected[] = {0x03, 0x00, 0x00, 0x00, 0x7B, 0x7D, 0x00};
    EXPECT_EQ(std::memcmp(f.mem.data(), expected, sizeof expected), 0);
    EXPECT_EQ(f.mem.get(pub_off), 7u);
    EXPECT_EQ(f.mem.get(write_off), 7u);
    EXPECT_EQ(f.mem.get(read_off), 0u);
    EXPECT_EQ(f.read_one(), "{}");
    EXPECT_EQ(f.mem.get(read_off), 7u);
    f.read_one(ring_status::empty);
}

TEST(Ring, LengthWordSplitAtTheWrapPoint)
{
    // From 45 in a 47-byte data area, the length word's first two bytes land at 45 and 46 and its
    // last two at 0 and 1. The text follows at 2 and 3 with the NUL at 4, so published ends at (45
    // + 7) % 47 = 5.
    fixture f(64, 47 - 2);  // capacity 47, the frame starts 2 bytes before the end
    ASSERT_EQ(f.r.try_write("{}"), ring_status::ok);
    EXPECT_EQ(f.mem.data()[45], 0x03);
    EXPECT_EQ(f.mem.data()[46], 0x00);
    const std::uint8_t head[] = {0x00, 0x00, 0x7B, 0x7D, 0x00};
    EXPECT_EQ(std::memcmp(f.mem.data(), head, sizeof head), 0);
    EXPECT_EQ(f.mem.get(pub_off), 5u);
    EXPECT_EQ(f.read_one(), "{}");
    EXPECT_EQ(f.mem.get(read_off), 5u);
}

TEST(Ring, TextThatWraps)
{
    // Of the 13 text bytes, 3 fit at 44 to 46 and 10 wrap to 0 to 9, with the NUL at 10; published
    // = (40 + 4 + 13 + 1) % 47 = 11.
    fixture f(64, 40);  // length word at 40..43, text from 44 over the end
    const std::string text = R"({"cmd":"pay"})";
    ASSERT_EQ(f.r.try_write(text), ring_status::ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.mem.data()) + 44, 3), text.substr(0, 3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f.mem.data()), text.size() - 3), text.substr(3));
    EXPECT_EQ(f.mem.get(pub_off), (40 + 4 + text.size() + 1) % 47);
    EXPECT_EQ(f.read_one(), text);
}

TEST(Ring, FullRingRefusesEvenTheSmallestFrame)
{
    fixture f;
    f.mem.set(read_off, 0);
    // One byte always stays free so that read equal to published means empty; with 46 of 47 used,
    // even an empty text's 5-byte frame has no room.
    f.mem.set(pub_off, 46);  // capacity - 1 bytes used: free space 0
    f.mem.set(write_off, 46);
    EXPECT_EQ(f.r.try_write(""), ring_status::full);
    EXPECT_EQ(f.mem.get(pub_off), 46u) << "nothing written";
}

TEST(Ring, LargestMessageThatFitsAndTheFirstThatDoesNot)
{
    // capacity 47, 1 byte reserved, 5 bytes of framing: 41 bytes of text.
    fixture f;
    // 47 − 1 reserved − 4 length − 1 NUL = 41. A longer text gets too_large whatever the free
    // space, which differs from full.
    EXPECT_EQ(f.r.max_text(), 41u);
    EXPECT_EQ(f.r.try_write(std::string(42, 'y')), ring_status::too_large);
    EXPECT_EQ(f.mem.get(pub_off), 0u);
    ASSERT_EQ(f.r.try_write(std::string(41, 'x')), ring_status::ok);
    EXPECT_EQ(f.mem.get(pub_off), 46u);
    EXPECT_EQ(f.r.try_write(""), ring_status::full) << "now the ring is full, not the message too large";
    EXPECT_EQ(f.read_one(), std::string(41, 'x'));
    // After the read, the read index stands at 46, so this frame starts at 46 and wraps.
    EXPECT_EQ(f.r.try_write(std::string(41, 'z')), ring_status::ok) << "fits again once read, across the end";
    EXPECT_EQ(f.read_one(), std::string(41, 'z'));
}

TEST(Ring, BoundedWriteGivesUpOrProceedsWhenTheReaderMakesRoom)
{
    fixture f;
    // The 30-byte text takes 35 bytes, leaving 11 free, too few for the 25-byte frame of a 20-byte
    // text.
    ASSERT_EQ(f.r.try_write(std::string(30, 'a')), ring_status::ok);

    int waits = 0;
    // write_bounded tries again up to the given count, calling the wait function between tries;
    // with no reader it gives up with full after 5 waits.
    EXPECT_EQ(pipe::write_bounded(f.r, std::string(20, 'b'), 5, [&] { ++waits; }), ring_status::full);
    EXPECT_EQ(waits, 5);

    waits = 0;
    EXPECT_EQ(pipe::write_bounded(f.r, std::string(20, 'b'), 5,
                                  [&] {
                                      // The third wait reads the 35-byte frame, so the next try
                                      // fits and the call returns ok after 3 waits.
                                      if (++waits == 3)
                                          f.read_one();
                                  }),
              ring_status::ok);
    EXPECT_EQ(waits, 3);

    waits = 0;
    // 100 exceeds max_text, 41, so too_large comes back before any wait.
    EXPECT_EQ(pipe::write_bounded(f.r, std::string(100, 'c'), 5, [&] { ++waits; }), ring_status::too_large);
    EXPECT_EQ(waits, 0) << "a message that can never fit is not waited on";
}

// Each row spoils a header or frame; the reader must stay inside the mapping
// and the scratch buffer, report it, and come to rest.
struct corrupt_case {
    const char* name;
    std::uint32_t capacity;  // header capacity word
    std::uint32_t read;
    std::uint32_t published;
    std::vector<std::uint8_t> frame;  // bytes at data[read...] (wrapping not needed here)
    // The scratch_size bytes the reader may fill; the row with 8 makes a 20-byte length too long
    // for it.
    std::size_t scratch_size;
    // first and second are the statuses of the first and second read.
    ring_status first;
    std::string text;          // for ok
    std::uint32_t read_after;  // read index after the first read
    ring_status second;
};

TEST(Ring, CorruptedHeadersAndFramesStayInBoundsAndTerminate)
{
    using S = ring_status;
    // A bad frame moves read to published, skipping what was written. A bad capacity or published
    // word leaves read where it was, and a read index beyond the ring is dropped to published. A
    // frame without its NUL or with an early one still reads: the reader copies the frame's bytes
    // and terminates them itself, so the text stops at the first NUL. In the broken-second row,
    // the first frame takes read to 7, then a length of 9 runs past published 12.
    const std::vector<corrupt_case> cases = {
        {"zero length", 47, 0, 10, {0, 0, 0, 0, 'a', 'b'}, 64, S::bad_frame, "", 10, S::empty},
        {"length past the published bytes (stale text)",
         47,
         0,
         8,
         {20, 0, 0, 0, 'a', 'b', 'c', 0},
         64,
         S::bad_frame,
         "",
         8,
         S::empty},
        {"length beyond the ring",
         47,
         0,
         8,
         {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c', 0},
         64,
         S::bad_frame,
         "",
         8,
         S::empty},
        {"length beyond the scratch buffer",
         47,
         0,
         24,
         {20,  0,   0,   0,   'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
          'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 0},
         8,
         S::bad_frame,
         "",
         24,
         S::empty},
        {"length word cut by the published offset", 47, 0, 2, {3, 0}, 64, S::bad_frame, "", 2, S::empty},
        {"text without its NUL", 47, 0, 7, {3, 0, 0, 0, 'a', 'b', 'c'}, 64, S::ok, "abc", 7, S::empty},
        {"NUL inside the text",
         47,
         0,
         10,
         {6, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 0},
         64,
         S::ok,
         "ab",
         10,
         S::empty},
        {"second frame broken",
         47,
         0,
         12,
         {3, 0, 0, 0, '{', '}', 0, 9, 0, 0, 0, 'x'},
         64,
         S::ok,
         "{}",
         7,
         S::bad_frame},
        {"capacity of another layout",
         4096,
         0,
         7,
         {3, 0, 0, 0, '{', '}', 0},
         64,
         S::bad_header,
         "",
         0,
         S::bad_header},
        {"published beyond the ring",
         47,
         0,
         5000,
         {3, 0, 0, 0, '{', '}', 0},
         64,
         S::bad_header,
         "",
         0,
         S::bad_header},
        {"read beyond the ring is dropped to published", 47, 900, 7, {}, 64, S::bad_header, "", 7, S::empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory mem(64);
        ring r(mem.span());
        r.clear();
        r.stamp();
        // The header words are overwritten after stamp to give each row its spoiled header; write
        // is kept equal to published.
        mem.set(cap_off, c.capacity);
        mem.set(read_off, c.read);
        mem.set(pub_off, c.published);
        mem.set(write_off, c.published);
        if (!c.frame.empty())
            std::memcpy(mem.data() + c.read, c.frame.data(), c.frame.size());

        // The scratch buffer sits between guards too.
        std::vector<char> scratch_mem(c.scratch_size + 32, '#');
        std::span<char> scratch(scratch_mem.data() + 16, c.scratch_size);
        std::memset(scratch.data(), 'X', scratch.size());

        std::string_view text;
        std::string err;
        EXPECT_EQ(r.read(scratch, text, err), c.first) << err;
        EXPECT_EQ(std::string(text), c.text);
        // An ok text must be NUL-terminated in scratch, and every failure must come with an error
        // text.
        if (c.first == S::ok)
            EXPECT_EQ(text.data()[text.size()], '\0');
        else
            EXPECT_FALSE(err.empty());
        EXPECT_EQ(mem.get(read_off), c.read_after);
        err.clear();
        EXPECT_EQ(r.read(scratch, text, err), c.second) << err;

        // Whatever happened, reading comes to rest within a few calls.
        int calls = 0;
        // Reads until the ring reports empty or nothing is unread; a reader that never moved its
        // index would use up all 100 calls.
        while (calls < 100 && r.read(scratch, text, err) != S::empty && r.unread() != 0)
            ++calls;
        EXPECT_LT(calls, 100);
        EXPECT_TRUE(mem.guards_intact());
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(scratch_mem[i], '#');
            EXPECT_EQ(scratch_mem[16 + c.scratch_size + i], '#');
        }
    }
}

TEST(Ring, WriterRefusesAHeaderItCannotTrust)
{
    // 4096 does not match the 47 that a 64-byte mapping gives; a read index of 47 is out of range,
    // since valid indices run from 0 to 46; and published 99 is past the ring.
    const std::vector<std::array<std::uint32_t, 3>> headers = {
        {4096, 0, 0},  // capacity of another layout
        {47, 47, 0},   // read at the capacity
        {47, 0, 99},   // published beyond it
    };
    for (const auto& h : headers) {
        memory mem(64);
        ring r(mem.span());
        r.stamp();
        mem.set(cap_off, h[0]);
        mem.set(read_off, h[1]);
        mem.set(pub_off, h[2]);
        EXPECT_EQ(r.try_write("{}"), ring_status::bad_header);
        EXPECT_TRUE(mem.guards_intact());
    }
}

TEST(Ring, TooSmallMemoryIsNeverTouched)
{
    // One byte short of min_mapping, the span is too small for the ring. Both write and read
    // report bad_header, and nothing outside the span is written.
    memory mem(ring::min_mapping - 1);
    ring r(mem.span());
    r.clear();
    r.stamp();
    EXPECT_EQ(r.try_write("{}"), ring_status::bad_header);
    std::vector<char> scratch(16);
    std::string_view text;
    std::string err;
    EXPECT_EQ(r.read(scratch, text, err), ring_status::bad_header);
    EXPECT_TRUE(mem.guards_intact());
}

TEST(Ring, RandomSizesAcrossManyWrapsArriveInOrderAndIntact)
{
    memory mem(1024);
    ring r(mem.span());
    r.clear();
    r.stamp();
    std::vector<char> scratch(1024);
    std::mt19937 rng(7);
    std::deque<std::string> in_flight;
    std::size_t written = 0;
    for (int i = 0; i < 3000; ++i) {
        // Texts run from 0 to max_text bytes, with byte values 1 to 255, so no NUL ends one early.
        std::string text(std::uniform_int_distribution<int>(0, static_cast<int>(r.max_text()))(rng), '\0');
        for (auto& ch : text)
            ch = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
        // When the ring is full, the oldest message is read and checked against the front of the
        // queue, then the write is tried again.
        while (r.try_write(text) == ring_status::full) {
            std::string_view got;
            std::string err;
            ASSERT_EQ(r.read(scratch, got, err), ring_status::ok) << err;
            ASSERT_EQ(std::string(got), in_flight.front());
            in_flight.pop_front();
        }
        in_flight.push_back(text);
        // Counts whole frames, text plus 5 bytes each; more than 20 × capacity means the indices
        // wrapped many times.
        written += text.size() + 5;
    }
    EXPECT_GT(written, 20u * r.capacity());
    std::string_view got;
    std::string err;
    while (!in_flight.empty()) {
        ASSERT_EQ(r.read(scratch, got, err), ring_status::ok) << err;
        ASSERT_EQ(std::string(got), in_flight.front());
        in_flight.pop_front();
    }
    EXPECT_EQ(r.read(scratch, got, err), ring_status::empty);
}

TEST(Ring, WriterAndReaderOnTwoThreads)
{
    memory mem(4096);
    ring w(mem.span());
    w.clear();
    w.stamp();
    // The second ring is neither cleared nor stamped, so it only reads the header the writer's
    // ring set up.
    ring rd(mem.span());  // each end has its own ring over the same memory
    constexpr int count = 2000;
    std::thread writer([&] {
        std::mt19937 rng(11);
        for (int i = 0; i < count; ++i) {
            std::string text = std::to_string(i) + ":" +
                               std::string(std::uniform_int_distribution<int>(0, 1500)(rng),
                                           static_cast<char>('a' + i % 26));
            // Texts reach about 1505 bytes, below max_text for a 4096-byte mapping. Each call
            // tries up to 1000 times, yielding between tries, and the loop repeats it until it
            // returns ok, so no message is skipped.
            while (pipe::write_bounded(w, text, 1000, [] { std::this_thread::yield(); }) != ring_status::ok) {
            }
        }
    });
    std::vector<char> scratch(4096);
    // Uses the writer's seed 11, so the reader regenerates the same length for each message number
    // and can rebuild the expected text.
    std::mt19937 rng(11);
    int next = 0;
    std::string failure;
    while (next < count && failure.empty()) {
        std::string_view got;
        std::string err;
        const ring_status s = rd.read(scratch, got, err);
        if (s == ring_status::empty) {
            std::this_thread::yield();
            continue;
        }
        std::string expect =
            std::to_string(next) + ":" +
            std::string(std::uniform_int_distribution<int>(0, 1500)(rng), static_cast<char>('a' + next % 26));
        if (s != ring_status::ok || got != expect)
            failure = "message " + std::to_string(next) + ": " + pipe::to_string(s) + " " + err;
        ++next;
    }
    writer.join();
    EXPECT_EQ(failure, "");
}
