#pragma once
// The page hooks of the connectors that show the game as a web page: they
// open the game shell window through the shell window manager and hand its
// handle back as the game window.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "connectors/shell_connector.h"
#include "foundation/json11.h"

class svr_cfgs;

namespace launcher {

// The plain, 2144 and Xunwan connectors' hook: the main page in a shell
// window, or, after an accepted login token, the game page itself (direct
// mode) beside a hidden main window. out_wnd gets null when no window could be made.
// In direct mode the main window shows after all when the library cannot open
// the game page, or has made no window for it within game_page_wait_ms.
constexpr int game_page_wait_ms = 5000;
shell_connector::launcher_fn open_game_in_shell(const std::filesystem::path& exe_dir,
                                                const std::string& game_name);

// The Steam connector's hook: a shell window on the address it brings.
using create_shell_window_fn =
    std::function<void(const std::string& url, std::shared_ptr<svr_cfgs>& cfgs, HWND* out_wnd)>;
create_shell_window_fn create_shell_window(const std::filesystem::path& exe_dir,
                                           const std::string& game_name);

// Direct mode: platform parameters from a token exchange, and
// [game] can_by_zytoken_login "true" (the default).
bool direct_mode(const json11::Json& plat_params, const svr_cfgs& cfgs);

// [game] zy_game_web_url, by default the configuration base address + "/web/game.html".
std::string direct_game_base(const svr_cfgs& cfgs);

// base?gameid=<id>&plat_params=<URL-encoded compact JSON>&project_code=<code>
std::string direct_game_url(const std::string& base, int game_id, const json11::Json& plat_params,
                            const std::string& project_code);

}  // namespace launcher
