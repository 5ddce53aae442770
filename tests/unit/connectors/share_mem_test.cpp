// The command pipe's mappings in one process: names, who clears, what an
// opener finds, and the limits on writers.

#include "connectors/share_mem_pipe_ab.h"
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The process id, a per-process counter and the tick count together make each mapping name new
// within a run and across test processes, so tests never open each other's mappings.
std::string unique_key(const char* what)
{
    static int n = 0;
    return std::string("test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++n) + "-" + std::to_string(GetTickCount());
}

// This process's log, chosen by the first test that needs it.
struct test_log {
    static const std::filesystem::path& path()
    {
        // The function-local static runs its initializer once, so log_init is called a single
        // time, on a per-process file in the temp directory, by whichever test asks first.
        static const std::filesystem::path p = [] {
            const auto file = std::filesystem::temp_directory_path() /
                              ("game_pipe_tests_" + std::to_string(GetCurrentProcessId()) + ".log");
            log_init(file);
            return file;
        }();
        return p;
    }
    // Reads the whole log back. size and since let a test note the length before an action and
    // then look only at what was logged after it.
    static std::string text()
    {
        std::ifstream in(path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::size_t size() { return text().size(); }
    static std::string since(std::size_t start) { return text().substr(start); }
};

// A second, raw view of a mapping, as the other process would have it.
struct raw_view {
    explicit raw_view(const std::string& name)
    {
        // Each char is widened as is, which suits the ASCII names that unique_key builds.
        const std::wstring w(name.begin(), name.end());
        // This only opens an existing mapping. If the name is gone, mapping and view stay empty,
        // and tests check that to learn whether the mapping still exists.
        mapping.reset(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, w.c_str()));
        if (mapping)
            view.reset(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(view.get()); }
    std::uint32_t u32(int offset) const
    {
        std::uint32_t v;
        // memcpy reads the header word at any offset without needing alignment.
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
        // The header's capacity is the size less the 17-byte header: 0x80000 - 17 = 524271. Byte
        // 16, set to 1, is the shared flag.
        EXPECT_EQ(raw.u32(0), 524271u);
        EXPECT_EQ(raw.bytes()[16], 1);
    }
    ASSERT_TRUE(p.b.write_msg("{}"));
    raw_view b(key + "-b");
    const std::uint8_t expected[] = {3, 0, 0, 0, '{', '}', 0};
    // A frame is a 4-byte length that counts the terminating zero, then the text and that zero. So
    // "{}" is stored as 3, '{', '}', 0, which is seven bytes, and 7 is also the write index at
    // offset 8 afterwards.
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
        // The raw view closes at the end of this block, before the second end opens the mapping.
        raw_view raw(name);
        raw.set_u32(0, 1234);  // spoiled capacity and shared flag
        raw.bytes()[16] = 0;
    }

    SetLastError(0);  // a stale "no error" must not make the opener clear the ring
    pipe::share_mem second(name, 0x10000);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_FALSE(second.created());
    raw_view raw(name);
    // The opener rewrites the capacity and the shared flag but leaves the indices alone, so both
    // earlier messages are still there to read.
    EXPECT_EQ(raw.u32(0), 0x10000u - 17u);
    EXPECT_EQ(raw.bytes()[16], 1);
    // second takes "one" here, so first, though it wrote both messages, gets only "two".
    ASSERT_NE(second.read_msg(), nullptr);
    EXPECT_STREQ(first.read_msg(), R"({"cmd":"two"})") << "both ends share one read index";
    EXPECT_EQ(second.read_msg(), nullptr);

    // Ownership of the header is ours to know: a zero shared byte written by
    // the other side must not make either end free memory it never allocated.
    raw.bytes()[16] = 0;
}

TEST(ShareMem, MappingsGoAwayWithTheirLastOwner)
{
    const std::string key = unique_key("gone");
    {
        // Both mappings close when p leaves this block, since nothing else holds them.
        pipe::share_mem_pipe_ab p(key, 0x80000, "a", "b");
    }
    raw_view raw(key + "-a");
    // With no handle left, the named mapping no longer exists, so opening it by name fails.
    EXPECT_FALSE(raw.mapping);
}

TEST(ShareMem, ASmallerExistingMappingIsRefused)
{
    const std::string name = unique_key("small");
    const std::wstring w(name.begin(), name.end());
    // small stays open for the whole test, so the 4096-byte mapping keeps its name while share_mem
    // tries to use it.
    raii::unique_handle small(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, w.c_str()));
    ASSERT_TRUE(small);

    pipe::share_mem m(name, 0x80000);
    EXPECT_FALSE(m.ok());
    EXPECT_FALSE(m.error.empty());
    // A refused pipe still answers writes and reads, with false and nullptr.
    EXPECT_FALSE(m.write_msg("{}"));
    EXPECT_EQ(m.read_msg(), nullptr);
}

TEST(ShareMem, TooSmallASizeIsRefused)
{
    // 20 bytes leave only 3 past the 17-byte header, fewer than the 5 bytes that a frame of even
    // an empty message takes.
    pipe::share_mem m(unique_key("tiny"), 20);
    EXPECT_FALSE(m.ok());
    EXPECT_FALSE(m.error.empty());
}

TEST(ShareMem, MessageThatCanNeverFitIsRefusedAtOnce)
{
    pipe::share_mem m(unique_key("huge"), 0x10000);
    ASSERT_TRUE(m.ok());
    const std::string huge(0x10000, 'x');
    const DWORD start = GetTickCount();
    // 0x10000 bytes of text make a frame larger than the whole mapping, so the write fails at once
    // instead of waiting or queueing, and the 500 ms bound checks that.
    EXPECT_FALSE(m.write_msg(huge.c_str()));
    EXPECT_LT(GetTickCount() - start, 500u);
    // 0x10000 - 17 - 6 = 65513 bytes make a 65518-byte frame, one short of the 65519 capacity.
    EXPECT_TRUE(m.write_msg(std::string(0x10000 - 17 - 6, 'y').c_str())) << "the largest one still fits";
}

// 1000-byte messages that carry their number first: 65 fill a 0x10000 ring.
std::string numbered(int i)
{
    // The number and colon come first so that number_of can read the number back with atoi. The z
    // padding brings each message to 1000 bytes and each frame to 1005.
    std::string text = std::to_string(i) + ":";
    return text + std::string(1000 - text.size(), 'z');
}

int number_of(const char* text)
{
    // A missing message counts as -1, so a gap shows up as a wrong number in the order checks.
    return text ? std::atoi(text) : -1;
}

TEST(ShareMem, FullRingQueuesWithoutWaitingAndLaterFlushesDeliverInOrder)
{
    const std::string name = unique_key("full");
    pipe::share_mem m(name, 0x10000);
    pipe::share_mem game(name, 0x10000);  // the reading end
    ASSERT_TRUE(m.ok() && game.ok());
    const std::size_t log_start = test_log::size();
    int sent = 0;
    // The loop writes until something is queued. 65 frames take 65325 of the 65518 usable bytes
    // and leave 193, so the 66th waits: (65519 - 1) / 1005 + 1 = 66.
    while (sent < 100 && m.pending() == 0)
        ASSERT_TRUE(m.write_msg(numbered(sent++).c_str()));
    EXPECT_EQ(sent, (0x10000 - 17 - 1) / 1005 + 1) << "the first one that did not fit waits";

    const DWORD start = GetTickCount();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(m.write_msg(numbered(sent++).c_str()));
    EXPECT_LT(GetTickCount() - start, 500u) << "a full ring does not hold the writer";
    EXPECT_EQ(m.pending(), 4u);
    // flush returns true only once the queue is empty, and the ring is still full, so nothing goes
    // out.
    EXPECT_FALSE(m.flush());

    std::vector<int> got;
    got.push_back(number_of(game.read_msg()));
    EXPECT_FALSE(m.flush());
    // Reading one message frees 1005 bytes, or 1198 with the 193 left over. That is room for
    // exactly one frame, so flush moves one, but three still wait and it returns false.
    EXPECT_EQ(m.pending(), 3u) << "one read made room for one";
    while (const char* text = game.read_msg())
        got.push_back(number_of(text));
    // The reader has emptied the ring, so all three waiting frames fit and the queue empties.
    EXPECT_TRUE(m.flush());
    EXPECT_EQ(m.pending(), 0u);
    while (const char* text = game.read_msg())
        got.push_back(number_of(text));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(sent));
    for (int i = 0; i < sent; ++i)
        ASSERT_EQ(got[i], i);

    const std::string log = test_log::since(log_start);
    EXPECT_NE(log.find("cmd pipe " + name + " full: message of 1000 bytes queued"), std::string::npos) << log;
    // A second search from just past the first hit must find nothing, so the stall is logged once,
    // not once per queued message.
    EXPECT_EQ(log.find("bytes queued", log.find("bytes queued") + 1), std::string::npos)
        << "one line per stall";
    EXPECT_NE(log.find("cmd pipe " + name + " has room again"), std::string::npos) << log;
}

TEST(ShareMem, QueueOverflowDropsTheNewestAndLogsIt)
{
    const std::string name = unique_key("overflow");
    pipe::share_mem m(name, 0x10000);
    pipe::share_mem game(name, 0x10000);
    const std::size_t log_start = test_log::size();
    // The queue holds at most a data area's worth (65519 bytes): 65 messages.
    int sent = 0;
    // The first 65 writes go into the ring and the next 65 wait, so sent ends at 130.
    while (m.pending() < 65)
        ASSERT_TRUE(m.write_msg(numbered(sent++).c_str()));
    const std::string dropped = numbered(sent);
    // A 66th waiting message would bring the queue to 66000 bytes, past the 65519-byte bound, so
    // the newest is refused and write_msg returns false.
    EXPECT_FALSE(m.write_msg(dropped.c_str()));
    EXPECT_EQ(m.pending(), 65u);

    const std::string log = test_log::since(log_start);
    EXPECT_NE(
        log.find("cmd pipe " + name +
                 " queue full (65 messages, 65000 bytes waiting); newest message of 1000 bytes dropped: " +
                 dropped.substr(0, 200)),
        std::string::npos)
        << log;
    // The log holds the first 200 characters of the dropped message but never the 201st.
    EXPECT_EQ(log.find(dropped.substr(0, 201)), std::string::npos) << "the text is cut for the log";

    // Everything accepted arrives, in order, without the dropped one.
    std::vector<int> got;
    // Each round, flush refills the ring with up to 65 messages and the reader empties it. 130
    // messages need a few rounds, and ten rounds caps a stuck queue.
    for (int polls = 0; polls < 10 && got.size() < static_cast<std::size_t>(sent); ++polls) {
        m.flush();
        while (const char* text = game.read_msg())
            got.push_back(number_of(text));
    }
    ASSERT_EQ(got.size(), static_cast<std::size_t>(sent));
    for (int i = 0; i < sent; ++i)
        ASSERT_EQ(got[i], i);
}

TEST(ShareMem, ClosingTriesOnceMoreAndLogsWhatNeverWentOut)
{
    const std::string name = unique_key("close");
    // The reader opens first and outlives m, so the mapping and what m wrote survive m's
    // destruction.
    pipe::share_mem game(name, 0x10000);
    const std::size_t log_start = test_log::size();
    int sent = 0;
    {
        pipe::share_mem m(name, 0x10000);
        // 65 messages fill the ring and three more wait, so sent reaches 68.
        while (m.pending() < 3)
            ASSERT_TRUE(m.write_msg(numbered(sent++).c_str()));
        ASSERT_EQ(number_of(game.read_msg()), 0);  // room for one more
    }
    EXPECT_NE(test_log::since(log_start).find("cmd pipe " + name +
                                              " closed with 2 messages (2000 bytes) never sent"),
              std::string::npos)
        << test_log::since(log_start);
    int last = -1;
    while (const char* text = game.read_msg())
        last = number_of(text);
    // The last message read is number 65, the first of the three that waited, since 68 - 3 = 65.
    EXPECT_EQ(last, sent - 3) << "the first queued one went out on closing";
}

TEST(ShareMem, WritesFromAnotherThreadKeepTheirOrder)
{
    const std::string name = unique_key("threads");
    // A 0x1000 mapping holds only a few messages at a time, so most writes pass through the queue.
    pipe::share_mem m(name, 0x1000);
    pipe::share_mem game(name, 0x1000);
    constexpr int count = 20000;
    std::thread writer([&] {
        for (int i = 0; i < count; ++i) {
            // Lengths vary with i % 200, so frames of many sizes are mixed. atoi stops at the
            // first 'w', which lets the number be read back.
            std::string text = std::to_string(i) + std::string(static_cast<std::size_t>(i % 200), 'w');
            // Refused only while the queue is at its bounds: try again.
            while (!m.write_msg(text.c_str()))
                Sleep(1);
        }
    });
    std::vector<int> got;
    const DWORD start = GetTickCount();
    // A slow reader keeps the queue in use, so both threads write to the ring
    // and touch the queue all the time.
    while (got.size() < static_cast<std::size_t>(count) && GetTickCount() - start < 60000) {
        // One message is read per round, and the 60-second limit ends the loop if messages stop
        // coming.
        m.flush();
        if (const char* text = game.read_msg())
            got.push_back(number_of(text));
    }
    // The writer is joined before the checks, so it has finished with m before the results are
    // judged.
    writer.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(got[i], i);
}

TEST(ShareMem, BadFrameFromTheOtherSideIsDroppedAndReadingGoesOn)
{
    const std::string name = unique_key("frame");
    pipe::share_mem m(name, 0x10000);
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(m.write_msg(R"({"cmd":"lost"})"));
    raw_view raw(name);
    // Offset 17 is where the first frame starts, so this overwrites the length word of the message
    // just written.
    raw.set_u32(17, 0xFFFFFFF0u);  // length word far beyond the ring

    EXPECT_EQ(m.read_msg(), nullptr);
    // Faced with a frame it cannot trust, the reader moves the read index at offset 4 up to the
    // write index at offset 8, dropping everything unread.
    EXPECT_EQ(raw.u32(4), raw.u32(8)) << "what was unread is dropped";
    ASSERT_TRUE(m.write_msg(R"({"cmd":"next"})"));
    std::vector<std::string> cmds;
    // drain_cmds hands each waiting message to the callback as parsed JSON, and only the message
    // written after the bad frame is left.
    m.drain_cmds([&](const json11::Json& cmd) { cmds.push_back(cmd["cmd"].string_value()); });
    EXPECT_EQ(cmds, std::vector<std::string>{"next"});
}
