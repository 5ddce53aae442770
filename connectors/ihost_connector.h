#pragma once
// The launcher's view of the platform that started it: login parameters, the
// game address, the launch, the command pipe and the end of the game.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class svr_cfgs;
class ini_parser;

namespace pipe {
class share_mem_pipe_ab;
}

class ihost_connector {
public:
    virtual ~ihost_connector() = default;

    virtual void set_game_id(int /*game_id*/) {}
    virtual void set_parent_wnd(HWND /*wnd*/) {}
    virtual void set_svr_cfgs(std::shared_ptr<svr_cfgs> /*cfgs*/) {}
    virtual void set_config(std::shared_ptr<ini_parser> /*local_cfg*/) {}
    // done gets an error text, empty on success. The launcher awaits it, so
    // every implementation must call it exactly once.
    virtual void get_params_from_token(std::function<void(const std::string& error)> done);
    virtual void set_cmd_pipe(std::shared_ptr<pipe::share_mem_pipe_ab> /*cmd_pipe*/) {}
    virtual void notify_game_exit() {}
    virtual void on_shell_exit() {}
    virtual void poll_game_cmds() {}
    virtual bool need_window() { return true; }
    virtual bool connect() { return true; }
    virtual std::string platform() = 0;
    // The query text handed to the game.
    virtual std::string build_game_url(const std::filesystem::path& game_dir) = 0;
    virtual bool launch_game(const std::wstring& exe, const std::wstring& cmd, int show, HWND* out_wnd) = 0;
};
