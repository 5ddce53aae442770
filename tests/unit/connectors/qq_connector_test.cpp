// The hall connector's life without a hall: freeing only what was made,
// game commands with no connection, and the exit message that has nowhere to go.

#include "connectors/qq_connector.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winsock2.h>

#include <memory>
#include <string>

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
