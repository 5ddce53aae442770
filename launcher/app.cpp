#include "launcher/app.h"

#include <vector>

#include "connectors/p2144_connector.h"
#include "connectors/qq_box_connector.h"
#include "connectors/qq_connector.h"
#include "connectors/qq_params.h"
#include "connectors/shell_connector.h"
#include "connectors/steam_connector.h"
#include "connectors/xunwan_connector.h"
#include "foundation/config_keys.h"
#include "foundation/ini_parser.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "foundation/win_handle.h"
#include "foundation/win_utils.h"
#include "install/installer.h"
#include "install/uninstaller.h"
#include "launcher/dispatch.h"
#include "launcher/game_page.h"
#include "launcher/game_watch.h"
#include "launcher/loader.h"
#include "launcher/self_replace.h"
#include "launcher/start_loader.h"
#include "launcher/update_lock.h"
#include "net/connection.h"
#include "server_config/svr_cfgs.h"
#include "shell/browser_dll_api.h"
#include "shell/loader_ui.h"
#include "shell/shells_mgr.h"

namespace launcher {

app_state& state()
{
    static app_state s;
    return s;
}

int on_message(int msg, unsigned int wparam, long lparam, bool& handled)
{
    const auto& l = state().loader;
    if (!l || !l->ui || !l->ui->ui)
        return 0;
    return static_cast<int>(l->ui->ui->on_message(static_cast<UINT>(msg), static_cast<WPARAM>(wparam),
                                                  static_cast<LPARAM>(lparam), &handled));
}

namespace {

// The start record of the plain launcher, owned by the server configuration
// request's completion.
struct plain_start {
    std::string platform;
    std::shared_ptr<svr_cfgs> cfgs;
    HINSTANCE instance = nullptr;
    std::filesystem::path exe_dir;
    std::string project_code;
    std::string game_id;
    std::string game_name;
    std::string token;
    std::string org_cmd;
    std::wstring cmd_line;
    std::vector<std::string> plat_params;
    std::wstring exe_name;
    HWND wnd = nullptr;
};

// Opens the game page for the connectors that show the game in a shell window.
shell_connector::launcher_fn game_page_hook(const std::filesystem::path& exe_dir,
                                            const std::string& game_name)
{
    return open_game_in_shell(exe_dir, game_name);
}

void on_svr_cfgs_ready(const plain_start& s, const wchar_t* error)
{
    if (error) {
        show_fatal_and_quit(str_util::from_wide(error));
        return;
    }
    // The platform's own parameters come forwarded in org_cmd, or make up the
    // whole command line.
    const std::string platform_cmd = s.org_cmd.empty() ? str_util::from_wide(s.cmd_line) : s.org_cmd;
    const auto hook = game_page_hook(s.exe_dir, s.game_name);
    std::shared_ptr<shell_connector> connector;
    switch (choose_connector(s.cfgs->get(cfg::game::section, cfg::game::define_platform, ""))) {
        case connector_kind::p2144: {
            auto c = std::make_shared<p2144_connector>(shell_connector::game_url_fn(), hook, s.platform,
                                                       s.token, std::string());
            c->parse_cmd_line(platform_cmd);
            connector = c;
            break;
        }
        case connector_kind::xunwan: {
            auto c = std::make_shared<xunwan_connector>(shell_connector::game_url_fn(), hook, s.platform,
                                                        s.token, std::string());
            c->read_params(platform_cmd);
            connector = c;
            break;
        }
        case connector_kind::plain:
            connector = std::make_shared<shell_connector>(shell_connector::game_url_fn(), hook, s.platform,
                                                          s.token, std::string());
            break;
    }
    connector->add_plat_param_values(s.plat_params);
    connector->set_project_code(s.project_code);
    // A platform that shows the player its own progress keeps the loading
    // window out of sight; the game window still opens.
    if (!connector->need_window())
        ShowWindow(s.wnd, SW_HIDE);
    shell::start_loader(s.instance, connector, s.cfgs, s.exe_dir, s.project_code, s.game_id, state().loader,
                        s.cmd_line, s.exe_name, s.wnd, false, true, {});
}

// Every launcher mode, before config.ini is read: a self-update of this
// folder that a kill cut short, in this mode or another, is finished or
// rolled back. The folder's update lock keeps it off an update that a
// launcher of the folder is doing now.
void open_log_and_recover(const std::filesystem::path& exe_dir)
{
    log_init(exe_dir / L"log" / L"shell.log");
    const auto r = shell::recover_self_update_exclusively(exe_dir, shell::update_lock_wait_ms);
    if (r.outcome != shell::swap_recovery::nothing)
        log_printf("self-update recovery: %s", r.detail.c_str());
}

bool start_plain(HWND wnd, const std::filesystem::path& exe_dir)
{
    // The mutex comes first: a second instance must not touch the first
    // one's log, and leaves without running any teardown inside WM_CREATE.
    if (create_instance_mutex() == 2) {
        TerminateProcess(GetCurrentProcess(), 0);
        ExitProcess(0);
    }
    open_log_and_recover(exe_dir);

    auto local = ini_parser::from_file(exe_dir / L"config.ini");
    if (!local->error.empty()) {
        show_fatal_and_quit(local->error);
        return false;
    }

    auto& app = state();
    plain_start s;
    s.instance = app.instance;
    s.exe_dir = exe_dir;
    s.platform = local->get(cfg::game::section, cfg::game::platform, "");
    s.project_code = local->get(cfg::game::section, cfg::game::project_code, "");
    s.game_id = local->get(cfg::game::section, cfg::game::game_id, "");
    s.game_name = local->get(cfg::game::section, cfg::game::name, "");
    SetWindowTextW(wnd, str_util::to_wide(s.game_name).c_str());
    s.plat_params = str_util::split(local->get(cfg::game::section, cfg::game::app_plat_params, ""), ",");

    s.cmd_line = app.install->cmd_line;
    s.exe_name = app.install->exe_name;
    const plain_cmd cmd = parse_plain_cmd(str_util::from_wide(s.cmd_line));
    s.token = cmd.token;
    s.org_cmd = cmd.org_cmd;
    s.wnd = wnd;

    log_printf("platform: %s", s.platform.c_str());
    log_printf("token: %s", s.token.c_str());
    log_printf("wcmd: %s", str_util::from_wide(s.cmd_line).c_str());

    s.cfgs = std::make_shared<svr_cfgs>();
    const std::string project_code = s.project_code, game_id = s.game_id, platform = s.platform;
    auto cfgs = s.cfgs;
    cfgs->request(project_code, game_id, platform,
                  [s = std::move(s)](const wchar_t* error) { on_svr_cfgs_ready(s, error); });
    return true;
}

// The hall, box and Steam branches: the loader start fetches the server configuration.
bool start_platform(HWND wnd, const std::filesystem::path& exe_dir,
                    std::shared_ptr<ihost_connector> connector)
{
    auto& app = state();
    auto local = ini_parser::from_file(exe_dir / L"config.ini");  // a load error leaves it empty
    shell::start_loader(app.instance, std::move(connector), nullptr, exe_dir,
                        local->get(cfg::game::section, cfg::game::project_code, ""),
                        local->get(cfg::game::section, cfg::game::game_id, ""), app.loader,
                        app.install->cmd_line, app.install->exe_name, wnd, false, true, {});
    return true;
}

bool start_qq_hall(HWND wnd, const std::filesystem::path& exe_dir)
{
    open_log_and_recover(exe_dir);
    const qq::hall_args a = qq::parse_hall_cmd(str_util::from_wide(state().install->cmd_line));
    auto connector =
        std::make_shared<qq_connector>(a.who.openid, a.who.openkey, a.who.pfkey, a.port, a.who.raw_cmd);
    return start_platform(wnd, exe_dir, std::move(connector));
}

bool start_qq_box(HWND wnd, const std::filesystem::path& exe_dir)
{
    open_log_and_recover(exe_dir);
    const qq::box_args a = qq::parse_box_cmd(str_util::from_wide(state().install->cmd_line));
    auto connector = std::make_shared<qq_box_connector>(exe_dir, a.who.openid, a.who.openkey, a.who.pfkey,
                                                        a.model_id, a.proc_para, a.who.raw_cmd);
    return start_platform(wnd, exe_dir, std::move(connector));
}

bool start_steam(HWND wnd, const std::filesystem::path& exe_dir)
{
    open_log_and_recover(exe_dir);
    // The connector keeps the local configuration (the application id); a
    // missing config.ini leaves it empty.
    auto local = ini_parser::from_file(exe_dir / L"config.ini");
    const std::string game_name = local->get(cfg::game::section, cfg::game::name, "");
    auto connector = std::make_shared<steam_connector>(exe_dir, create_shell_window(exe_dir, game_name));
    connector->set_config(local);
    return start_platform(wnd, exe_dir, std::move(connector));
}

bool start_installer()
{
    const auto& install = *state().install;
    const installer_name name =
        parse_installer_name(install.exe_name, str_util::from_wide(utils::load_string(104)),
                             str_util::from_wide(utils::load_string(105)));
    if (!name.valid) {
        show_fatal_and_quit("invalid format exe name!");
        return false;
    }
    shell::install_ruzevod(state().install, name.app_name, name.platform, name.plat_params, name.token,
                           str_util::from_wide(install.cmd_line));
    return true;
}

}  // namespace

bool on_create(HWND wnd, const std::wstring& /*cmd_line*/, const std::filesystem::path& exe_dir,
               const std::filesystem::path& /*exe_name*/)
{
    const auto& install = *state().install;
    switch (choose_mode(install.exe_name, install.cmd_line)) {
        case launch_mode::uninstaller:
            shell::uninstall(install, install.cmd_line);
            return false;
        case launch_mode::quit_silently:
            return false;
        case launch_mode::qq_hall:
            return start_qq_hall(wnd, exe_dir);
        case launch_mode::qq_box:
            return start_qq_box(wnd, exe_dir);
        case launch_mode::steam:
            return start_steam(wnd, exe_dir);
        case launch_mode::plain:
            return start_plain(wnd, exe_dir);
        case launch_mode::installer:
            return start_installer();
    }
    return false;
}

namespace {

void on_game_gone(shell::loader& l)
{
    log_printf("游戏进程已退出，退出微端");
    if (!l.keep_running && !l.closing) {
        l.closing = true;
        l.connector->notify_game_exit();
        if (!l.keep_running)
            PostQuitMessage(0);
    }
}

}  // namespace

void on_timer()
{
    const auto l = state().loader;  // a step may replace nothing here, but keep it alive
    if (!l)
        return;
    if (l->watch) {
        // A started game lasts as long as its process: its first window may
        // be a splash, or it may have none.
        switch (l->watch->step(l->game_wnd, task_pool::now_ms())) {
            case shell::game_state::ended:
                l->watch.reset();
                on_game_gone(*l);
                break;
            case shell::game_state::window_changed:
                log_printf("game window %p", static_cast<void*>(l->game_wnd));
                l->connector->set_parent_wnd(l->game_wnd);
                break;
            case shell::game_state::running:
                break;
        }
    } else if (l->game_wnd && !IsWindow(l->game_wnd)) {
        l->game_wnd = nullptr;
        on_game_gone(*l);
    }
    l->connector->poll_game_cmds();
}

bool on_close()
{
    const auto& l = state().loader;
    if (!l)
        return false;
    const std::string type = l->server(cfg::shell::section, cfg::shell::shell_close_type, "");
    if (type == "unable" || type == "prompt")
        return l->may_close;
    return true;
}

int run_browser_subprocess(HINSTANCE instance, const std::filesystem::path& exe_dir)
{
    browser::dll_api api(exe_dir / L"libs" / L"cef" / L"webhost_cef.dll");
    if (!api.browser_other_run)
        return -1;
    return api.browser_other_run(instance);
}

void release_browser_host()
{
    // Once, here: the manager lives on, and a later release finds nothing to do.
    if (const auto& dll = shell::shells_mgr::instance()->dll; dll && dll->module)
        dll->release();
}

void abort_transfers()
{
    // Exchanges in flight fail at once (a blocked receive wakes); end_workers
    // then stops the pool and bounds the wait for the rest.
    https::abort_all();
}

void end_workers(int exit_code, unsigned wait_ms)
{
    if (task_pool::stop(static_cast<int>(wait_ms)))
        return;
    log_printf("%d task(s) still running at exit; the process ends without waiting for them",
               task_pool::running_tasks());
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
}

}  // namespace launcher

namespace {
raii::unique_handle instance_mutex;  // kept until the process ends
}

int create_instance_mutex()
{
    raii::unique_handle h(CreateMutexW(nullptr, FALSE, L"zy-game-shell"));
    if (!h)
        return 0;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    instance_mutex = std::move(h);
    return existed ? 2 : 1;
}

bool release_instance_mutex()
{
    if (!instance_mutex)
        return false;
    instance_mutex.reset();
    return true;
}
