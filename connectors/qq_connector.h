#pragma once
// The QQ Game hall's connector: a WebSocket to the hall on this machine (the
// hall's boss key and bring-to-top reach the game window; the game's payment
// commands and its exit reach the hall) and the game started from its
// executable.

#include <deque>
#include <memory>
#include <string>

#include "connectors/ihost_connector.h"
#include "connectors/ws_client.h"

class qq_connector : public ihost_connector {
public:
    // Commands kept while the connection is still opening; more are dropped.
    static constexpr std::size_t max_waiting = 64;
    // How long the exit message may take to go out before the launcher ends.
    static constexpr int exit_flush_ms = 1000;

    qq_connector(const std::string& openid, const std::string& openkey, const std::string& pfkey,
                 const std::string& port, const std::string& qq_raw_cmd);
    ~qq_connector() override;

    void set_parent_wnd(HWND wnd) override;
    void set_svr_cfgs(std::shared_ptr<svr_cfgs> cfgs) override;
    void get_params_from_token(std::function<void(const std::string& error)> done) override;
    void set_cmd_pipe(std::shared_ptr<pipe::share_mem_pipe_ab> cmd_pipe) override;
    void notify_game_exit() override;
    void poll_game_cmds() override;
    bool connect() override;
    std::string platform() override;
    std::string build_game_url(const std::filesystem::path& game_dir) override;
    bool launch_game(const std::wstring& exe, const std::wstring& cmd, int show, HWND* out_wnd) override;

    bool ws_open() const { return ws_open_; }

private:
    void on_event(ws::connection& conn, ws::event ev, std::string_view data);
    void on_hall_message(std::string_view data);
    void forward_pay(const std::string& text);
    void send_pay(const std::string& text);

    bool ws_open_ = false;
    ws::manager mgr_;
    ws::connection* conn_ = nullptr;  // cleared when the connection closes
    HWND parent_wnd_ = nullptr;
    std::string openid_, openkey_, port_, pfkey_;
    std::string qq_raw_cmd_;
    std::shared_ptr<pipe::share_mem_pipe_ab> cmd_pipe_;
    std::shared_ptr<svr_cfgs> svr_cfgs_;
    bool polling_ = false;
    std::deque<std::string> waiting_;  // game commands that came before the handshake
};
