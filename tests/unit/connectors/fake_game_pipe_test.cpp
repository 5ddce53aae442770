// The command pipe across two processes: the fake game opens the rings with
// its own code, sends its scripted commands, echoes what it reads, records
// everything, and leaves on request.

#include "connectors/share_mem_pipe_ab.h"
#include "foundation/json11.h"
#include "tests/unit/support/child_process.h"
#include "tests/unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using test_support::exe_dir;
using test_support::json_lines;

// Printable text with quotes, backslashes, a newline and two-byte and
// three-byte UTF-8 characters, so both ends' encoding is exercised.
std::string random_text(std::mt19937& rng, std::size_t size)
{
    // Ten pieces, matching the 0 to 9 range drawn below.
    static const char* pieces[] = {"a", "b", "z", "0", " ", "\"", "\\", "\n", "\xC3\xA9", "\xE4\xB8\xAD"};
    std::string s;
    // Pieces are up to three bytes long, so the text can exceed `size` by up to two bytes.
    while (s.size() < size)
        s += pieces[std::uniform_int_distribution<int>(0, 9)(rng)];
    return s;
}

// Starts fake_game.exe from the folder of the test executable, with the given argument string.
test_support::child_process fake_game(const std::wstring& args)
{
    return test_support::child_process(exe_dir() / L"fake_game.exe", args);
}

}  // namespace

// The game sends two scripted commands on ring a, then echoes every text it reads from ring b. The
// test checks the order on both sides and afterwards the game's own record.
TEST(FakeGamePipe, RandomSizesAcrossTheWrapPointBothWays)
{
    test_support::temp_folder tmp;
    const fs::path script = tmp.path() / "script.txt";
    const fs::path record = tmp.path() / "record.jsonl";
    {
        std::ofstream s(script, std::ios::binary);
        s << "# scripted commands first, then echo everything\n"
          << "send {\"cmd\":\"pay\",\"param\":\"order=1\"}\n"
          << "send {\"cmd\":\"buy_vip\",\"param\":\"vip\"}\n"
          << "echo\n";
    }
    // Process id and tick count make the key unique, so concurrent or leftover runs do not share
    // rings.
    const std::string key = "fa4e" + std::to_string(GetCurrentProcessId()) + std::to_string(GetTickCount());
    pipe::share_mem_pipe_ab p(key, pipe::share_mem_pipe_ab::default_size, "a", "b");
    ASSERT_TRUE(p.ok()) << p.a.error << p.b.error;

    // Arguments are passed as key=value pairs joined by '&'. The key is widened byte by byte, so
    // it must stay ASCII.
    const auto game = fake_game(L"token=x&cmd_pipe_key=" + std::wstring(key.begin(), key.end()) +
                                L"&fake_script=" + script.wstring() + L"&fake_record=" + record.wstring());
    ASSERT_TRUE(game);

    // The scripted commands arrive first, in order.
    std::vector<std::string> scripted;
    // Polls ring a every 10 ms for up to 20 seconds until both scripted commands have arrived.
    for (DWORD start = GetTickCount(); scripted.size() < 2 && GetTickCount() - start < 20000;) {
        if (const char* text = p.a.read_msg())
            scripted.push_back(text);
        else
            Sleep(10);
    }
    ASSERT_EQ(scripted, (std::vector<std::string>{R"({"cmd":"pay","param":"order=1"})",
                                                  R"({"cmd":"buy_vip","param":"vip"})"}));

    // Random sizes through ring b and back through ring a. At most half a
    // ring is in flight, so neither end ever waits on a full ring.
    std::mt19937 rng(2024);
    std::vector<std::string> sent;
    std::deque<std::string> in_flight;
    std::size_t in_flight_bytes = 0, total = 0;
    // The bytes in flight are limited to half of the ring size less 17.
    const std::size_t budget = (pipe::share_mem_pipe_ab::default_size - 17) / 2;
    std::string failure;
    const DWORD start = GetTickCount();
    // Keeps sending until three ring sizes of traffic have gone out, then keeps reading until
    // every echo is back.
    while (failure.empty() && (total < 3 * pipe::share_mem_pipe_ab::default_size || !in_flight.empty())) {
        if (GetTickCount() - start > 120000) {
            failure = "timed out";
            break;
        }
        // Texts of 1 to 70000 bytes are drawn.
        if (total < 3 * pipe::share_mem_pipe_ab::default_size) {
            std::string text = random_text(rng, std::uniform_int_distribution<std::size_t>(1, 70000)(rng));
            // Each message counts as its text plus five bytes, so a 1000-byte text adds 1005. A
            // text that would exceed the budget is not sent yet, and an echo is read first.
            if (in_flight_bytes + text.size() + 5 <= budget) {
                if (!p.b.write_msg(text.c_str())) {
                    failure = "write to b failed";
                    break;
                }
                in_flight_bytes += text.size() + 5;
                total += text.size() + 5;
                sent.push_back(text);
                in_flight.push_back(std::move(text));
                // After a successful send the loop tries to send again before reading, keeping as
                // much in flight as the budget allows.
                continue;
            }
        }
        const char* echo = p.a.read_msg();
        if (!echo) {
            Sleep(5);
            continue;
        }
        // Echoes must come back in the order sent. `sent.size() - in_flight.size()` is the index
        // of the first message not yet echoed.
        if (in_flight.empty() || in_flight.front() != echo) {
            failure = "echo " + std::to_string(sent.size() - in_flight.size()) + " differs";
            break;
        }
        // Releasing the echoed message's share of the budget lets the next text be sent.
        in_flight_bytes -= in_flight.front().size() + 5;
        in_flight.pop_front();
    }
    ASSERT_EQ(failure, "");
    EXPECT_GT(sent.size(), 20u);

    // The exit command is sent only after all echoes are back, so it is the last text on ring b.
    ASSERT_TRUE(p.b.write_msg(R"({"cmd":"exit"})"));
    // The game must exit with code 0 within 30 seconds.
    EXPECT_EQ(game.wait(30000), 0);

    // The game's own record: its command line, its rings, and every text it
    // read from ring b, in order.
    const auto events = json_lines(record);
    ASSERT_FALSE(events.empty());
    // The first record line must be the start event, carrying the command line and the pipe key
    // the game used.
    EXPECT_EQ(events[0]["event"].string_value(), "start");
    EXPECT_NE(events[0]["cmdline"].string_value().find("cmd_pipe_key=" + key), std::string::npos);
    EXPECT_EQ(events[0]["key"].string_value(), key);
    std::vector<std::string> received;
    bool rings_ok = false, left_on_request = false;
    for (const auto& e : events) {
        if (e["event"].string_value() == "rings")
            rings_ok = e["a"].bool_value() && e["b"].bool_value();
        if (e["event"].string_value() == "recv")
            received.push_back(e["text"].string_value());
        if (e["event"].string_value() == "exit")
            left_on_request = e["why"].string_value() == "pipe";
    }
    EXPECT_TRUE(rings_ok);
    EXPECT_TRUE(left_on_request);
    // The exit command is itself recorded as a received text, so it is appended before the lists
    // are compared.
    sent.push_back(R"({"cmd":"exit"})");
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(received[i], sent[i]) << "message " << i;
}

// The game logs its window handle to the record. Posting WM_CLOSE to that window must end the game
// with code 0.
TEST(FakeGamePipe, ClosingTheWindowEndsTheGame)
{
    test_support::temp_folder tmp;
    const fs::path record = tmp.path() / "record.jsonl";
    const std::string key = "c105e" + std::to_string(GetTickCount());
    pipe::share_mem_pipe_ab p(key, pipe::share_mem_pipe_ab::default_size, "a", "b");
    const auto game = fake_game(L"cmd_pipe_key=" + std::wstring(key.begin(), key.end()) +
                                L"&fake_script=none&fake_record=" + record.wstring());
    ASSERT_TRUE(game);

    HWND wnd = nullptr;
    // The record is re-read every 50 ms for up to 20 seconds, because the window event is written
    // some time after start.
    for (DWORD start = GetTickCount(); !wnd && GetTickCount() - start < 20000; Sleep(50)) {
        for (const auto& e : json_lines(record))
            if (e["event"].string_value() == "window")
                wnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(e["hwnd"].number_value()));
    }
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(IsWindowVisible(wnd));
    PostMessageW(wnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(game.wait(30000), 0);
}

// Messages written before the game opens its rings fill ring b and then queue in the writer.
// Periodic flushes must deliver all of them, the exit last, in order.
TEST(FakeGamePipe, MessagesForAGameThatDoesNotReadYetWaitAndArriveInOrder)
{
    test_support::temp_folder tmp;
    const fs::path record = tmp.path() / "record.jsonl";
    const std::string key = "90e5" + std::to_string(GetCurrentProcessId()) + std::to_string(GetTickCount());
    // A 0x10000-byte ring is used, and the game is told the same size through fake_ring_size.
    pipe::share_mem_pipe_ab p(key, 0x10000, "a", "b");
    ASSERT_TRUE(p.ok()) << p.a.error << p.b.error;

    // No game yet: ring b fills, the rest waits in the queue, the exit last.
    std::vector<std::string> sent;
    // Messages of roughly 700 to 1000 bytes are written until five wait in the queue, meaning ring
    // b is already full.
    while (p.pending() < 5) {
        std::string text = "{\"n\":" + std::to_string(sent.size()) + ",\"pad\":\"" +
                           std::string(700 + sent.size() % 300, 'p') + "\xE4\xB8\xAD\"}";
        ASSERT_TRUE(p.write_msg(text.c_str()));
        sent.push_back(std::move(text));
    }
    sent.push_back(R"({"cmd":"exit"})");
    ASSERT_TRUE(p.write_msg(sent.back().c_str()));
    // The exit command queues behind the five, making six pending.
    EXPECT_EQ(p.pending(), 6u);

    const auto game = fake_game(L"cmd_pipe_key=" + std::wstring(key.begin(), key.end()) +
                                L"&fake_ring_size=0x10000&fake_script=none&fake_record=" + record.wstring());
    ASSERT_TRUE(game);
    // The launcher's polls: each one sends what the game has made room for.
    long code = -1;
    // Each 10 ms wait is preceded by a flush, which moves queued messages into the room the game
    // has freed. A code of -1 keeps the loop going for up to 30 seconds.
    for (DWORD start = GetTickCount(); code == -1 && GetTickCount() - start < 30000;) {
        p.flush();
        code = game.wait(10);
    }
    EXPECT_EQ(code, 0);
    // A clean exit with an empty queue shows that every queued message, the exit included, reached
    // the ring.
    EXPECT_EQ(p.pending(), 0u);

    std::vector<std::string> received;
    for (const auto& e : json_lines(record))
        if (e["event"].string_value() == "recv")
            received.push_back(e["text"].string_value());
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(received[i], sent[i]) << "message " << i;
}
