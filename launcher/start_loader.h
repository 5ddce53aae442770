#pragma once
// The start every launcher mode runs once it has a connector: server
// configuration, login parameters, skin refresh, window dressing, the local
// record of the run, then the loader.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "launcher/loader.h"
#include "net/co.h"

class ini_parser;

namespace shell {

// The local config.ini, or an empty one when there is none yet. writable is
// false when a file exists but does not load: saving it would drop whatever
// follows the bad line, so it is never written back.
std::shared_ptr<ini_parser> read_local_config(const std::filesystem::path& file, bool& writable);

// Shows the icon file as the application window's big (ICON_BIG) or small
// icon; the one set here before in that size is freed. False when the file
// gives no icon (the window keeps what it has).
bool set_window_icon(HINSTANCE instance, HWND wnd, const std::filesystem::path& file, WPARAM which);

// Suspends for the server configuration (only when cfgs is empty), the
// connector's login parameters and the skin downloads (only when a skin
// address changed). Publishes the loader in `out` before its chain runs.
co::async start_loader(HINSTANCE instance, std::shared_ptr<ihost_connector> connector,
                       std::shared_ptr<svr_cfgs> cfgs, std::filesystem::path exe_dir,
                       std::string project_code, std::string game_id, std::shared_ptr<loader>& out,
                       std::wstring cmd_line, std::wstring exe_name, HWND wnd, bool keep_running,
                       bool record_shell_ver, std::function<void(load_status)> on_status);

}  // namespace shell
