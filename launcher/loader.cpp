/*
 * Runs the front of the launch chain. start sets up the log, reads config.ini, sets the window
 * title, makes the loading window and reports the start. It then enters check_env, which calls
 * check_shell_ver, then connect_hall, then check_game_pkg_ver, each handing on to the next step or
 * branching off to a download. Every failure goes through show_error, which ends the run unless
 * the user accepts its offer. Settings come from config.ini and from the server configuration, and
 * each falls back to the default when its source is absent.
 */
#include "launcher/loader.h"

#include "connectors/ihost_connector.h"
#include "foundation/config_keys.h"
#include "foundation/ini_parser.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "launcher/app.h"
#include "launcher/skin_jobs.h"
#include "server_config/qos_report.h"
#include "server_config/svr_cfgs.h"
#include "shell/loader_ui.h"

namespace shell {

loader::loader(HWND main_wnd_, const std::filesystem::path& exe_dir_, const std::wstring& cmd_line_,
               std::shared_ptr<ihost_connector> connector_, std::string exe_name_,
               std::shared_ptr<svr_cfgs> svr_, bool keep_running_, const std::shared_ptr<loader_ui>& ui_,
               std::function<void(load_status)> on_status_)
    : keep_running(keep_running_),
      svr(std::move(svr_)),
      connector(std::move(connector_)),
      ui(ui_),
      on_status(std::move(on_status_)),
      main_wnd(main_wnd_),
      exe_dir(exe_dir_),
      exe_name(std::move(exe_name_)),
      cmd_line(cmd_line_)
{
}

void loader::start()
{
    log_init(exe_dir / L"log" / L"shell.log");
    log_printf("cmd: %s", str_util::from_wide(cmd_line).c_str());
    // parse_config has already shown the error and closed the run, so nothing more starts.
    if (!parse_config())
        return;

    // A loader that keeps running leaves the window title alone.
    if (!keep_running)
        SetWindowTextW(main_wnd, str_util::to_wide(local(cfg::game::section, cfg::game::name, "")).c_str());

    // A loading window is built from the skin folder only when the owner gave none.
    if (!ui) {
        const std::filesystem::path skin = exe_dir / cfg::names::skin_dir;
        ui = std::make_shared<loader_ui>(
            main_wnd, skin / cfg::names::loader_ui_json, skin / cfg::names::loader_ui_sprites,
            server(cfg::shell_skin::section, cfg::shell_skin::loader_ui_name, ""), Gdiplus::Color(0));
    }
    // The loading window may outlive this loader.
    ui->on_close = [weak = weak_from_this()] {
        // A weak reference: closing the loading window after the loader is gone does nothing.
        if (auto self = weak.lock())
            self->request_close();
    };

    qos::Report* qos = qos::Report::instance();
    qos->v = local(cfg::shell::section, cfg::shell::shell_ver, "");
    qos->qos_url = server(cfg::game::section, cfg::game::qos_url, "");
    // The version and report address are set on the shared reporter before the first report, so
    // that report carries them.
    qos->report(qos::Step::ShellStart, "ShellStart");

    check_env();
}

bool loader::parse_config()
{
    local_cfg = ini_parser::from_file(exe_dir / L"config.ini");
    if (local_cfg->error.empty())
        return true;
    log_printf("解析config.ini失败! err:%s", local_cfg->error.c_str());
    show_error("解析本地游戏配置失败！", "错误提示", {});
    return false;
}

void loader::check_env()
{
    if (server(cfg::game::section, cfg::game::need_d3d_support, "") == "true")
        set_status("检查游戏运行的必要环境");
    check_shell_ver();
}

void loader::check_shell_ver()
{
    set_status("检查微端版本");
    const int local_ver = launcher::parse_version(local(cfg::shell::section, cfg::shell::shell_ver, ""));
    const int svr_ver = launcher::parse_version(server(cfg::shell::section, cfg::shell::shell_ver, ""));
    log_printf("svr_shell_ver:%d, local_shell_ver:%d", svr_ver, local_ver);
    // Only a strictly newer server build triggers the self download, which continues the chain
    // from there; shell_name defaults to "ruzevod.exe".
    if (svr_ver > local_ver) {
        download_self_pkg(server(cfg::shell::section, cfg::shell::shell_url, ""),
                          server(cfg::shell::section, cfg::shell::shell_name, "ruzevod.exe"));
        return;
    }
    connect_hall();
}

void loader::connect_hall()
{
    if (!connector->connect()) {
        show_error("连接大厅失败", "错误提示", {});
        return;
    }
    check_game_pkg_ver();
}

void loader::check_game_pkg_ver()
{
    const int local_ver = launcher::parse_version(local(cfg::game::section, cfg::game::pkg_ver, "0"));
    const int svr_ver = launcher::parse_version(server(cfg::game::section, cfg::game::pkg_ver, "0"));
    // For example, local 3 and server 4 downloads the package; local 4 and server 4 goes on to the
    // runtime packages.
    if (local_ver < svr_ver) {
        log_printf("客户端发现新版本，开始下载！svr_pkg_ver:%d, local_pkg_ver:%d", svr_ver, local_ver);
        download_game_pkg();
        return;
    }
    check_libs_ver();
}

void loader::show_error(const std::string& text, const std::string& caption, std::function<void()> on_yes)
{
    const std::wstring body = translate(text);
    const std::wstring title = translate(caption);
    // A Yes/No box when there is something to do on Yes, a plain OK box otherwise.
    const int answer = MessageBoxW(main_wnd, body.c_str(), title.c_str(), on_yes ? MB_YESNO : MB_OK);
    // No, OK or a closed box all end the run.
    if (on_yes && answer == IDYES) {
        on_yes();
        return;
    }
    close_run();
}

std::wstring loader::translate(const std::string& text)
{
    // Without a server configuration the text is shown as given.
    if (!svr)
        return str_util::to_wide(text);
    return svr->text(text);
}

bool loader::save_local_config()
{
    if (!local_cfg)
        return false;
    std::string err;
    if (local_cfg->save(exe_dir / L"config.ini", &err))
        return true;
    log_printf("save config.ini failed: %s", err.c_str());
    return false;
}

void loader::request_close()
{
    close_run();
}

void loader::close_run()
{
    // A second call, from the loading window or another failure, is ignored.
    if (closing)
        return;
    closing = true;
    if (!keep_running) {
        // Gone from the screen at once, and no transfer may hold the exit.
        ShowWindow(main_wnd, SW_HIDE);
        launcher::abort_transfers();
    }
    // The host hears of the exit in both modes, but only a loader that does not keep running ends
    // the message loop.
    connector->notify_game_exit();
    if (!keep_running)
        PostQuitMessage(0);
}

void loader::set_status(const std::string& text)
{
    if (ui)
        ui->set_tip(translate(text));
}

void loader::set_progress(int64_t done, int64_t total)
{
    if (ui)
        ui->set_progress(done, total);
}

std::string loader::local(const std::string& section, const std::string& key, const std::string& def) const
{
    // A missing config.ini gives every key its default.
    return local_cfg ? local_cfg->get(section, key, def) : def;
}

std::string loader::server(const std::string& section, const std::string& key, const std::string& def) const
{
    return svr ? svr->get(section, key, def) : def;
}

}  // namespace shell
