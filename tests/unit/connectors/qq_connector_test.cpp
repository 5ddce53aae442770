// The hall connector's life without a hall: freeing only what was made,
// game commands with no connection, and the exit message that has nowhere to
// go; both QQ connectors send on what ring b could not take before.

#include "connectors/qq_connector.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winsock2.h>

#include <filesystem>
#include <memory>
#include <string>

#include "connectors/qq_box_connector.h"
#include "connectors/share_mem_pipe_ab.h"

namespace {

// A local port with nothing listening.
std::string refused_port()
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    return std::to_string(ntohs(a.sin_port));
}

}  // namespace

TEST(QqConnector, FreesOnlyWhatItMadeAndDropsCommandsWithoutAHall)
{
    // Never connected: nothing to free, nothing to poll, no exit to send.
    {
        auto c = std::make_shared<qq_connector>("o", "k", "p", "1", "id=o");
        c->poll_game_cmds();
        c->notify_game_exit();
        EXPECT_FALSE(c->ws_open());
    }
    // A hall that does not listen: the connect fails at once; the game's
    // commands are read and dropped, the exit goes nowhere.
    auto c = std::make_shared<qq_connector>("o", "k", "p", refused_port(), "id=o");
    EXPECT_FALSE(c->connect());
    const std::string key = "qq_connector_test_" + std::to_string(GetCurrentProcessId());
    auto game_side = std::make_shared<pipe::share_mem_pipe_ab>(key, 0x10000, "a", "b");
    auto pipe = std::make_shared<pipe::share_mem_pipe_ab>(key, 0x10000, "a", "b");
    c->set_cmd_pipe(pipe);
    ASSERT_TRUE(game_side->a.write_msg(R"({"cmd":"pay","param":"x"})"));
    ASSERT_TRUE(game_side->a.write_msg("not json"));
    c->poll_game_cmds();
    EXPECT_EQ(pipe->a.read_msg(), nullptr) << "drained";
    c->notify_game_exit();
    c.reset();
}

TEST(QqConnectors, PollSendsWhatAFullRingBCouldNotTake)
{
    const auto exe_dir = std::filesystem::temp_directory_path();
    std::shared_ptr<ihost_connector> connectors[] = {
        std::make_shared<qq_connector>("o", "k", "p", "1", "id=o"),
        std::make_shared<qq_box_connector>(exe_dir, "o", "k", "p", "", "", ""),
    };
    int n = 0;
    for (const auto& c : connectors) {
        SCOPED_TRACE(c->platform() + std::to_string(n));
        const std::string key =
            "qq_flush_test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(n++);
        auto pipe = std::make_shared<pipe::share_mem_pipe_ab>(key, 0x1000, "a", "b");
        auto game_side = std::make_shared<pipe::share_mem_pipe_ab>(key, 0x1000, "a", "b");
        c->set_cmd_pipe(pipe);
        const std::string text(1000, 'm');
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(pipe->write_msg(text.c_str()));
        ASSERT_GT(pipe->pending(), 0u) << "the ring is full";
        int read = 0;
        for (int round = 0; round < 10 && read < 6; ++round) {
            while (game_side->b.read_msg())
                ++read;
            c->poll_game_cmds();
        }
        EXPECT_EQ(read, 6);
        EXPECT_EQ(pipe->pending(), 0u);
    }
}
