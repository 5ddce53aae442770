#pragma once
// The launch flow of one run: a chain of steps, each started by the previous
// one when it is done (local configuration, environment, launcher version,
// host connection, game package, runtime packages, launch), with its status
// and progress in the loading window and its failures in a message box that
// ends the run.

#include "launcher/update_lock.h"
#include "net/co.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class ihost_connector;
class ini_parser;
class loader_ui;
class svr_cfgs;

namespace pipe {
class share_mem_pipe_ab;
}

namespace shell {

class game_watch;

enum class load_status : int {
    download_game_pkg = 0,  // the game package download begins
};

// Made with std::make_shared: a completion that arrives after the loader is
// gone finds it through a weak reference and is ignored.
class loader : public std::enable_shared_from_this<loader> {
public:
    // Stores its arguments; start() runs the chain, so the owner can publish
    // the loader before any step needs to find it.
    loader(HWND main_wnd, const std::filesystem::path& exe_dir, const std::wstring& cmd_line,
           std::shared_ptr<ihost_connector> connector, std::string exe_name, std::shared_ptr<svr_cfgs> svr,
           bool keep_running, const std::shared_ptr<loader_ui>& ui,
           std::function<void(load_status)> on_status);
    loader(const loader&) = delete;
    loader& operator=(const loader&) = delete;

    // Runs the chain up to its first asynchronous wait.
    void start();

    // Steps.
    bool parse_config();
    void check_env();
    void check_shell_ver();
    void connect_hall();
    void check_game_pkg_ver();
    void download_self_pkg(const std::string& url, const std::string& shell_name);
    // False when the unpack did not start (another launcher of the folder
    // is updating it): the chain goes on without the update.
    bool unzip_self_pkg(const std::string& shell_name);
    void on_self_unzipped(const std::string& shell_name, const std::string& err, long current, long total,
                          bool finished);
    void download_game_pkg();
    void on_game_pkg_downloaded(const char* err, const char* body, int size);
    co::async unzip_game_pkg();
    void check_libs_ver();
    // Registers the browser plugins when needed (always after a new plugin
    // package was unpacked); the error text, "" when nothing failed.
    std::string check_privilege(bool plugin_package_updated = false);
    void launch_game();

    // Shared by the steps.
    void show_error(const std::string& text, const std::string& caption, std::function<void()> on_yes);
    std::wstring translate(const std::string& text);
    bool save_local_config();
    void request_close();
    void set_status(const std::string& text);
    void set_progress(int64_t done, int64_t total);

    // Settings of the local config.ini and of the layered server configuration.
    std::string local(const std::string& section, const std::string& key, const std::string& def) const;
    std::string server(const std::string& section, const std::string& key, const std::string& def) const;

    // Game package download target and game folder.
    std::filesystem::path game_pkg_tmp_file() const;
    std::filesystem::path self_pkg_tmp_file() const;
    std::filesystem::path game_pkg_dir() const;

    bool closing = false;
    bool may_close = false;
    bool keep_running = false;
    std::shared_ptr<svr_cfgs> svr;
    std::shared_ptr<ihost_connector> connector;
    std::shared_ptr<ini_parser> local_cfg;
    std::shared_ptr<pipe::share_mem_pipe_ab> cmd_pipe;
    std::shared_ptr<loader_ui> ui;
    std::function<void(load_status)> on_status;
    HWND main_wnd = nullptr;
    HWND game_wnd = nullptr;
    // The started client game's process, watched with game_wnd; empty for a
    // game page.
    std::shared_ptr<game_watch> watch;
    std::filesystem::path exe_dir;
    std::string exe_name;
    std::wstring cmd_line;
    // The folder's update lock, held from the staging of a new build of the
    // launcher until its swap ends.
    update_lock self_update_lock;

private:
    void close_run();
};

}  // namespace shell
