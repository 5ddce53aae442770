// The command pipe's mappings in one process: names, who clears, what an
// opener finds, and the limits on writers.

#include "connectors/share_mem_pipe_ab.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace {

// Joins the process id, a per-process counter and the tick count so names differ between tests of
// one run and between runs side by side. Named mappings are shared across processes, so a repeated
// name would open an earlier test's ring.
std::string unique_key(const char* what)
{
    static int n = 0;
    return std::string("test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++n) + "-" + std::to_string(GetTickCount());
}

// A second, raw view of a mapping, as the other process would have it.
struct raw_view {
    // Opens an existing mapping only; when none has that name, mapping and view stay empty and
    // bytes() is null, so callers check view before reading.
    explicit raw_view(const std::string& name)
    {
        // Widens each char as it stands, which holds only for ASCII names such as those unique_key
        // makes.
        const std::wstring w(name.begin(), name.end());
        mapping.reset(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, w.c_str()));
        if (mapping)
            view.reset(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(view.get()); }
    // memcpy avoids an unaligned load, since header and frame words sit at offsets such as 17; the
    // value is in the machine's byte order.
    std::uint32_t u32(int offset) const
    {
        std::uint32_t v;
        std::memcpy(&v, bytes() + offset, 4);
        return v;
    }
    void set_u32(int offset, std::uint32_t v) { std::memcpy(bytes() + offset, &v, 4); }
    raii::unique_handle mapping;
    raii::unique_view view;
};

}  // namespace

TEST(ShareMem, PipeMakesTwoNamedRingsWithTheWireHeader)
{
    const std::string key = unique_key("names");
    pipe::share_mem_pipe_ab p(key, 0x80000, "a", "b");
    ASSERT_TRUE(p.ok()) << p.a.error << p.b.error;
    EXPECT_TRUE(p.a.created());
    EXPECT_TRUE(p.b.created());
    for (const char* suffix : {"-a", "-b"}) {
        raw_view raw(key + suffix);
        ASSERT_TRUE(raw.view) << suffix;
        // 0x80000 is 524288, and the 17-byte header leaves 524271 bytes of ring, stored in the
        // first word; byte 16 is the shared flag.
        EXPECT_EQ(raw.u32(0), 524271u);
        EXPECT_EQ(raw.bytes()[16], 1);
    }
    ASSERT_TRUE(p.b.write_msg("{}"));
    raw_view b(key + "-b");
    // A frame is a 4-byte length that counts the closing NUL, followed by the text and that NUL.
    // For "{}" the length is 3 and the frame is 7 bytes at the ring's start, offset 17, so the
    // write index at offset 8 becomes 7.
    const std::uint8_t expected[] = {3, 0, 0, 0, '{', '}', 0};
    EXPECT_EQ(std::memcmp(b.bytes() + 17, expected, sizeof expected), 0);
    EXPECT_EQ(b.u32(8), 7u);
}

TEST(ShareMem, OpenerKeepsIndicesAndContentsAndOnlyRestampsTheHeader)
{
    const std::string name = unique_key("open");
    pipe::share_mem first(name, 0x10000);
    ASSERT_TRUE(first.ok()) << first.error;
    ASSERT_TRUE(first.write_msg(R"({"cmd":"one"})"));
    ASSERT_TRUE(first.write_msg(R"({"cmd":"two"})"));
    {
        raw_view raw(name);
        raw.set_u32(0, 1234);  // spoiled capacity and shared flag
        raw.bytes()[16] = 0;
    }

    SetLastError(0);  // a stale "no error" must not make the opener clear the ring
    pipe::share_mem second(name, 0x10000);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_FALSE(second.created());
    raw_view raw(name);
    // The opener rewrote capacity and flag from its own size but left the two queued frames and
    // the indices alone.
    EXPECT_EQ(raw.u32(0), 0x10000u - 17u);
    EXPECT_EQ(raw.bytes()[16], 1);
    ASSERT_NE(second.read_msg(), nullptr);
    EXPECT_STREQ(first.read_msg(), R"({"cmd":"two"})") << "both ends share one read index";
    // Two frames and two reads, one from each end: the ring is now empty for both.
    EXPECT_EQ(second.read_msg(), nullptr);

    // Ownership of the header is ours to know: a zero shared byte written by
    // the other side must not make either end free memory it never allocated.
    raw.bytes()[16] = 0;
}

TEST(ShareMem, MappingsGoAwayWithTheirLastOwner)
{
    const std::string key = unique_key("gone");
    {
        pipe::share_mem_pipe_ab p(key, 0x80000, "a", "b");
    }
    raw_view raw(key + "-a");
    // Once the last handle is closed, Windows removes the named mapping, so opening it by name
    // fails.
    EXPECT_FALSE(raw.mapping);
}

TEST(ShareMem, ASmallerExistingMappingIsRefused)
{
    const std::string name = unique_key("small");
    const std::wstring w(name.begin(), name.end());
    raii::unique_handle small(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, w.c_str()));
    ASSERT_TRUE(small);

    // The existing 4096-byte mapping is smaller than the 0x80000 asked for; the object stays
    // unusable, and both write and read refuse rather than touch the short view.
    pipe::share_mem m(name, 0x80000);
    EXPECT_FALSE(m.ok());
    EXPECT_FALSE(m.error.empty());
    EXPECT_FALSE(m.write_msg("{}"));
    EXPECT_EQ(m.read_msg(), nullptr);
}

TEST(ShareMem, TooSmallASizeIsRefused)
{
    // 20 bytes are only 3 more than the 17-byte header.
    pipe::share_mem m(unique_key("tiny"), 20);
    EXPECT_FALSE(m.ok());
    EXPECT_FALSE(m.error.empty());
}

TEST(ShareMem, MessageThatCanNeverFitIsRefusedAtOnce)
{
    pipe::share_mem m(unique_key("huge"), 0x10000);
    ASSERT_TRUE(m.ok());
    // This text needs a frame of 4 + 65536 + 1 bytes, more than the 65519-byte ring, so the writer
    // must fail at once rather than wait for room that can never come.
    const std::string huge(0x10000, 'x');
    const DWORD start = GetTickCount();
    EXPECT_FALSE(m.write_msg(huge.c_str()));
    EXPECT_LT(GetTickCount() - start, 500u);
    // 65519 - 6 = 65513 characters make a 65518-byte frame, one byte short of the ring, because
    // the ring keeps one byte unused.
    EXPECT_TRUE(m.write_msg(std::string(0x10000 - 17 - 6, 'y').c_str())) << "the largest one still fits";
}

TEST(ShareMem, WriterFacingAFullRingGivesUpInBoundedTime)
{
    pipe::share_mem m(unique_key("full"), 0x10000);
    ASSERT_TRUE(m.ok());
    m.set_write_timeout(100);
    const std::string chunk(1000, 'z');
    int written = 0;
    while (written < 100 && m.write_msg(chunk.c_str()))
        ++written;
    // Each 1000-character frame takes 1005 bytes; with one byte kept free, 65518 / 1005 gives 65
    // frames before the ring is full.
    EXPECT_EQ(written, (0x10000 - 17 - 1) / 1005);

    const DWORD start = GetTickCount();
    EXPECT_FALSE(m.write_msg(chunk.c_str()));
    const DWORD took = GetTickCount() - start;
    // The lower bound sits below the 100 ms timeout to allow for GetTickCount's coarse steps; the
    // upper bound shows the wait ends.
    EXPECT_GE(took, 80u);
    EXPECT_LT(took, 2000u);

    ASSERT_NE(m.read_msg(), nullptr);
    // One read frees 1005 bytes, exactly the room for one more frame.
    EXPECT_TRUE(m.write_msg(chunk.c_str())) << "room again after one read";
}

TEST(ShareMem, BadFrameFromTheOtherSideIsDroppedAndReadingGoesOn)
{
    const std::string name = unique_key("frame");
    pipe::share_mem m(name, 0x10000);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(m.write_msg(R"({"cmd":"lost"})"));
    raw_view raw(name);
    // Overwrites the length word of the first unread frame, which starts at the ring's start,
    // offset 17.
    raw.set_u32(17, 0xFFFFFFF0u);  // length word far beyond the ring

    EXPECT_EQ(m.read_msg(), nullptr);
    // Offsets 4 and 8 hold the read and write indices, and equal indices mean an empty ring.
    EXPECT_EQ(raw.u32(4), raw.u32(8)) << "what was unread is dropped";
    ASSERT_TRUE(m.write_msg(R"({"cmd":"next"})"));
    std::vector<std::string> cmds;
    // drain_cmds parses each remaining frame as JSON and passes it to the callback, so only the
    // frame written after the drop arrives.
    m.drain_cmds([&](const json11::Json& cmd) { cmds.push_back(cmd["cmd"].string_value()); });
    EXPECT_EQ(cmds, std::vector<std::string>{"next"});
}
