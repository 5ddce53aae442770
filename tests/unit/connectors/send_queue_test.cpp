// The queue in front of a command ring: what a full ring cannot take waits,
// leaves in order on a later flush, and is never overtaken; its bounds refuse
// the newest message.

#include "connectors/send_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using pipe::ring;
using pipe::ring_status;
using pipe::send_queue;
using pipe::send_result;

namespace {

// A stamped 64-byte mapping: capacity 47, at most 41 bytes of text a message.
struct small_ring {
    // The 16 zeroed 32-bit words are the 64 bytes the ring lies over. They are declared before r,
    // so they exist when r is built.
    small_ring() : words(16, 0), r({reinterpret_cast<std::byte*>(words.data()), 64})
    {
        // Clearing and then stamping gives an empty ring with a valid header, which is the state
        // every test starts from.
        r.clear();
        r.stamp();
    }
    // Everything published now, in order.
    std::vector<std::string> read_all()
    {
        std::vector<std::string> out;
        std::vector<char> scratch(64);
        std::string_view text;
        std::string err;
        // The loop reads until the status is anything but ok, so an empty ring ends it. The 64
        // bytes of scratch hold any 41-byte message.
        while (r.read(scratch, text, err) == ring_status::ok)
            out.emplace_back(text);
        return out;
    }
    std::string read_one()
    {
        std::vector<char> scratch(64);
        std::string_view text;
        std::string err;
        // A failed read is recorded but not fatal, so the test goes on with whatever text the read
        // left.
        EXPECT_EQ(r.read(scratch, text, err), ring_status::ok) << err;
        return std::string(text);
    }
    std::vector<std::uint32_t> words;
    ring r;
};

}  // namespace

TEST(SendQueue, WaitingMessagesLeaveInOrderAndNothingOvertakesThem)
{
    small_ring m;
    send_queue q(8, 1000);
    const std::string a(30, 'a'), b(20, 'b');
    EXPECT_EQ(q.send(m.r, a), send_result::written);
    // A frame takes five bytes beyond its text. The 30 bytes of a make a 35-byte frame, and one of
    // the 47 bytes is kept back, so 46 - 35 = 11 bytes remain for b's 25.
    EXPECT_EQ(q.send(m.r, b), send_result::queued) << "25 bytes of frame, 11 free";
    EXPECT_EQ(q.last_status(), ring_status::full);
    // Room for this small one now, but it must not pass the queued one.
    EXPECT_EQ(q.send(m.r, "c"), send_result::queued);
    EXPECT_EQ(q.size(), 2u);
    // bytes() counts message text, not frames: 20 + 1 = 21.
    EXPECT_EQ(q.bytes(), 21u);
    EXPECT_EQ(m.read_all(), std::vector<std::string>{a});

    // Reading a emptied the ring, so both waiting frames, 25 + 6 = 31 bytes, fit in the 46 free
    // bytes, and flush reports how many went out.
    EXPECT_EQ(q.flush(m.r), 2u);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.bytes(), 0u);
    EXPECT_EQ(q.send(m.r, "d"), send_result::written) << "nothing waits: straight into the ring";
    EXPECT_EQ(m.read_all(), (std::vector<std::string>{b, "c", "d"}));
}

TEST(SendQueue, FlushStopsAtTheFirstMessageTheRingCannotTake)
{
    small_ring m;
    send_queue q(8, 1000);
    // A 41-byte message makes a 46-byte frame, the most the ring takes, so nothing else fits after
    // it.
    ASSERT_EQ(q.send(m.r, std::string(41, 'x')), send_result::written);  // ring full
    // Frames of 20, 20 and 22 bytes.
    const std::string one(15, '1'), two(15, '2'), three(17, '3');
    for (const std::string& text : {one, two, three})
        ASSERT_EQ(q.send(m.r, text), send_result::queued);
    // Nothing fits in a full ring, so flush moves nothing and all three keep waiting.
    EXPECT_EQ(q.flush(m.r), 0u);
    // Taking the 41-byte message off frees all 46 usable bytes: 20 + 20 leaves 6, short of the
    // third frame's 22.
    m.read_one();
    EXPECT_EQ(q.flush(m.r), 2u) << "46 bytes free: the third frame does not fit after two";
    EXPECT_EQ(q.size(), 1u);
    // A later message still waits behind the third.
    EXPECT_EQ(q.send(m.r, "four"), send_result::queued);
    EXPECT_EQ(m.read_all(), (std::vector<std::string>{one, two}));
    // With one and two read, three (22) and four (9) need 31 bytes, and both go.
    EXPECT_EQ(q.flush(m.r), 2u);
    EXPECT_EQ(m.read_all(), (std::vector<std::string>{three, "four"}));
}

TEST(SendQueue, BoundsRefuseTheNewestAndKeepWhatWasAccepted)
{
    // In the bytes row, 5 + 5 fits the 12-byte bound and ccccc would make 15, so it is dropped.
    // Then dd brings the total to exactly 12 and is queued, which shows that the bound is
    // inclusive and that a drop does not block smaller later messages.
    struct row {
        const char* name;
        std::size_t max_msgs, max_bytes;
        std::vector<std::string> sent;  // after the ring is full
        std::vector<send_result> expected;
    } rows[] = {
        {"count",
         2,
         1000,
         {"aaaaa", "bbbbb", "ccccc"},
         {send_result::queued, send_result::queued, send_result::dropped}},
        {"bytes",
         10,
         12,
         {"aaaaa", "bbbbb", "ccccc", "dd"},
         {send_result::queued, send_result::queued, send_result::dropped, send_result::queued}},
        {"exactly full bytes",
         10,
         10,
         {"aaaaa", "bbbbb", "c"},
         {send_result::queued, send_result::queued, send_result::dropped}},
        {"nothing may wait", 0, 1000, {"a"}, {send_result::dropped}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        small_ring m;
        send_queue q(r.max_msgs, r.max_bytes);
        // Filling the ring first makes every following send go through the queue.
        ASSERT_EQ(q.send(m.r, std::string(41, 'x')), send_result::written);
        std::vector<std::string> accepted;
        for (std::size_t i = 0; i < r.sent.size(); ++i) {
            const send_result got = q.send(m.r, r.sent[i]);
            EXPECT_EQ(got, r.expected[i]) << i;
            if (got == send_result::queued)
                accepted.push_back(r.sent[i]);
        }
        EXPECT_EQ(q.size(), accepted.size());
        // Reading the filler frees 46 bytes, which covers every row's accepted frames (at most 10
        // + 10 + 7 = 27), so one flush empties the queue.
        m.read_one();
        q.flush(m.r);
        EXPECT_EQ(m.read_all(), accepted);
        EXPECT_TRUE(q.empty());
    }
}

TEST(SendQueue, MessageThatCanNeverFitIsRefusedAndNotQueued)
{
    small_ring m;
    send_queue q(8, 1000);
    // 42 bytes of text make a 47-byte frame, one more than even an empty ring takes, so it is
    // refused rather than queued.
    EXPECT_EQ(q.send(m.r, std::string(42, 'y')), send_result::too_large);
    EXPECT_TRUE(q.empty());
    ASSERT_EQ(q.send(m.r, std::string(41, 'x')), send_result::written);
    ASSERT_EQ(q.send(m.r, "later"), send_result::queued);
    EXPECT_EQ(q.send(m.r, std::string(42, 'y')), send_result::too_large) << "even behind a queue";
    EXPECT_EQ(q.size(), 1u);
}

TEST(SendQueue, UnusableHeaderHoldsMessagesUntilItIsSaneAgain)
{
    small_ring m;
    send_queue q(8, 1000);
    m.words[1] = 999;  // read index beyond the ring, as a broken peer might leave it
    // With the header unusable the message cannot go into the ring, so it waits instead of being
    // dropped, and last_status records why.
    EXPECT_EQ(q.send(m.r, "held"), send_result::queued);
    EXPECT_EQ(q.last_status(), ring_status::bad_header);
    EXPECT_EQ(q.flush(m.r), 0u);
    // Restoring the read index makes the header pass again, so the next flush sends the held
    // message.
    m.words[1] = 0;
    EXPECT_EQ(q.flush(m.r), 1u);
    EXPECT_EQ(q.last_status(), ring_status::ok);
    EXPECT_EQ(m.read_all(), std::vector<std::string>{"held"});
}
