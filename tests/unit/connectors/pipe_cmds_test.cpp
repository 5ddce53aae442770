// Texts read from a command ring become JSON commands; bad ones are dropped.

#include "connectors/pipe_cmds.h"
#include "connectors/ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using pipe::ring;
using pipe::ring_status;

TEST(PipeCmds, BadJsonIsDroppedAndTheNextCommandStillArrives)
{
    // The backing memory is held as 32-bit words so the ring's header words are 4-byte aligned; 64
    // words give a 256-byte mapping.
    std::vector<std::uint32_t> words(64);  // 256 bytes, 4-byte aligned
    ring r({reinterpret_cast<std::byte*>(words.data()), words.size() * 4});
    // clear and then stamp set up the header before the first write, as in the ring tests.
    r.clear();
    r.stamp();
    std::vector<char> scratch(256);
    ASSERT_EQ(r.try_write("not json {"), ring_status::ok);
    ASSERT_EQ(r.try_write(R"({"cmd":"pay","param":"p=1"})"), ring_status::ok);
    ASSERT_EQ(r.try_write("[1,2"), ring_status::ok);
    ASSERT_EQ(r.try_write(R"({"cmd":"buy_vip","param":"v"})"), ring_status::ok);

    std::vector<std::string> cmds;
    const std::size_t taken = pipe::drain_cmds(
        [&]() -> const char* {
            std::string_view text;
            std::string err;
            return r.read(scratch, text, err) == ring_status::ok ? text.data() : nullptr;
        },
        [&](const json11::Json& cmd) {
            cmds.push_back(cmd["cmd"].string_value() + "/" + cmd["param"].string_value());
        },
        100);
    // taken counts every text read, including the two that fail to parse, while the handler sees
    // only the two valid objects.
    EXPECT_EQ(taken, 4u);
    EXPECT_EQ(cmds, (std::vector<std::string>{"pay/p=1", "buy_vip/v"}));
}

TEST(PipeCmds, DrainingStopsAtItsBoundWhenTheWriterNeverStops)
{
    int handled = 0;
    // The source never returns null, so only the bound of 50 ends the loop, and each of the 50
    // texts reaches the handler.
    const std::size_t taken =
        pipe::drain_cmds([] { return R"({"cmd":"x"})"; }, [&](const json11::Json&) { ++handled; }, 50);
    EXPECT_EQ(taken, 50u);
    EXPECT_EQ(handled, 50);
}
