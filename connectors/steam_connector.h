#pragma once
// The Steam connector (the launcher runs as "storefront_shell.exe"): the
// store bridge library gives the player's identity and reports purchases; the
// game gets the identity in its address, its payment status goes to the
// bridge and the bridge's purchase results go to the game over the pipe.
// Web games open in a game shell window through the launcher's hook.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "connectors/ihost_connector.h"
#include "foundation/json11.h"

namespace steam {
class dll_api;
}

class steam_connector : public ihost_connector {
public:
    // Opens a game shell window on url and stores it through out_wnd (null
    // when none could be made).
    using page_fn =
        std::function<void(const std::string& url, std::shared_ptr<svr_cfgs>& cfgs, HWND* out_wnd)>;

    // Reports go out as platform "steam".
    steam_connector(std::filesystem::path base_dir, page_fn launcher);
    ~steam_connector() override;

    void set_parent_wnd(HWND wnd) override;
    // Also decides web or client game from [game] game_type.
    void set_svr_cfgs(std::shared_ptr<svr_cfgs> cfgs) override;
    void set_config(std::shared_ptr<ini_parser> local_cfg) override;
    void get_params_from_token(std::function<void(const std::string& error)> done) override;
    void set_cmd_pipe(std::shared_ptr<pipe::share_mem_pipe_ab> cmd_pipe) override;
    // Pumps the bridge, passes the game's payment status on, and writes the
    // bridge's purchase results to the game.
    void poll_game_cmds() override;
    // Loads the bridge and asks it for the player's identity. Always true: a
    // bridge that failed shows up as errcode -1 in the game's parameters.
    bool connect() override;
    std::string platform() override;
    std::string build_game_url(const std::filesystem::path& game_dir) override;
    bool launch_game(const std::wstring& exe, const std::wstring& cmd, int show, HWND* out_wnd) override;

    // A purchase result for the game (UI thread).
    void on_steam_pay(const std::string& order_id, bool authorized);

    const json11::Json& steam_info() const { return steam_info_; }
    bool is_web_game() const { return is_web_game_; }

private:
    HWND parent_wnd_ = nullptr;
    bool is_web_game_ = true;
    std::shared_ptr<pipe::share_mem_pipe_ab> cmd_pipe_;
    std::shared_ptr<ini_parser> config_;
    std::shared_ptr<svr_cfgs> svr_cfgs_;
    std::shared_ptr<steam::dll_api> bridge_;
    std::filesystem::path base_dir_;
    json11::Json steam_info_;
    page_fn launcher_;
};
