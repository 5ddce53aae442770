/*
 * Builds the hooks that show the game in a shell window. open_game_in_shell returns a callback
 * that opens the main page in a shell window or, in direct mode, makes the main window and asks
 * the browser library to open the game page, whose address comes from direct_game_base and
 * direct_game_url. The manager's pages_made counter, read before the open call, tells whether a
 * page window came. When none can come, or none has come within game_page_wait_ms,
 * show_main_without_game_page brings the main window up. create_shell_window returns a plainer
 * hook that opens one shell window on a given address.
 */
#include "launcher/game_page.h"

#include "foundation/config_keys.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "server_config/svr_cfgs.h"
#include "shell/browser_dll_api.h"
#include "shell/shell_rules.h"
#include "shell/shell_wnd.h"
#include "shell/shells_mgr.h"

namespace launcher {

namespace {

// The main window of the direct mode stays hidden for the game page's sake;
// when that page never comes, it shows, so that the run never goes on with
// no window on the screen.
void show_main_without_game_page(shell::shells_mgr* mgr, shell::shell_wnd* main, HWND main_hwnd)
{
    // Checked first: after a reset of the manager main may be gone.
    if (mgr->main_window != main || main->hwnd != main_hwnd || main->shown || !IsWindow(main_hwnd))
        return;
    log_printf("the game page did not open: the main page shows instead");
    // A fixed-kind window shows at its own size; any other kind shows maximized.
    main->show(main->kind == shell::kind_fixed ? SW_SHOW : SW_SHOWMAXIMIZED);
}

}  // namespace

bool direct_mode(const json11::Json& plat_params, const svr_cfgs& cfgs)
{
    // Only the exact text "true" turns direct mode on, and a missing key reads as "true"; null
    // platform parameters turn it off whatever the setting says.
    return !plat_params.is_null() &&
           cfgs.get(cfg::game::section, cfg::game::can_by_zytoken_login, "true") == "true";
}

std::string direct_game_base(const svr_cfgs& cfgs)
{
    // The fallback is built from cfg_base_url, so an unset key still gives a game page address.
    return cfgs.get(cfg::game::section, cfg::game::zy_game_web_url, cfgs.cfg_base_url + "/web/game.html");
}

std::string direct_game_url(const std::string& base, int game_id, const json11::Json& plat_params,
                            const std::string& project_code)
{
    str_util::query_value q;
    q[str_util::query_base_key] = base;
    q["gameid"] = game_id;
    // The platform parameters go in as their compact JSON dump, URL-encoded here.
    q["plat_params"] = str_util::url_encode(plat_params.dump());
    q["project_code"] = project_code;
    return str_util::to_query_url(q);
}

shell_connector::launcher_fn open_game_in_shell(const std::filesystem::path& exe_dir,
                                                const std::string& game_name)
{
    // exe_dir and game_name are captured by value, so the hook stays usable after the caller's
    // arguments are gone.
    return [exe_dir, game_name](void* connector_ptr, const std::wstring&, const std::wstring&, int,
                                std::shared_ptr<svr_cfgs>& cfgs, HWND* out_wnd) {
        // Cleared first, so each early return below reports no window.
        if (out_wnd)
            *out_wnd = nullptr;
        auto* connector = static_cast<shell_connector*>(connector_ptr);
        shell::shells_mgr* mgr = shell::shells_mgr::instance();
        // The connector is stored on the manager before the null check, so even a null one
        // replaces the previous connector.
        mgr->connector = connector;
        if (!connector || !cfgs)
            return;
        const std::wstring title = str_util::to_wide(game_name);
        const std::string main_page = connector->get_main_page_url();

        // Outside direct mode the main page is the only page, and create's last argument is false.
        if (!direct_mode(connector->get_plat_params(), *cfgs)) {
            shell::shell_wnd* w = mgr->create(exe_dir, title, cfgs, main_page, false);
            if (out_wnd && w)
                *out_wnd = w->hwnd;
            return;
        }

        const std::string url = direct_game_url(direct_game_base(*cfgs), connector->get_game_id(),
                                                connector->get_plat_params(), connector->get_project_code());
        shell::shell_wnd* w = mgr->create(exe_dir, title, cfgs, main_page, true);
        if (!w)
            return;
        if (out_wnd)
            *out_wnd = w->hwnd;
        log_printf("direct game url: %s", url.c_str());
        // Snapshot of the counter: a page window made during the open call raises pages_made above
        // this value.
        const int pages_before = mgr->pages_made;
        // Opening needs both the loaded library and its browser_window_open_ex entry.
        const bool can_open = mgr->dll && mgr->dll->browser_window_open_ex;
        if (can_open)
            mgr->dll->browser_window_open_ex(mgr->dll.get(), url.c_str());
        // A fixed-kind main window is hidden whatever the open call did.
        if (mgr->main_window && mgr->main_window->kind == shell::kind_fixed)
            mgr->main_window->hide();
        // The page window already exists: nothing to wait for.
        if (mgr->pages_made > pages_before)
            return;
        // With no way to open the page, waiting is pointless, so the main window shows at once.
        if (!can_open) {
            show_main_without_game_page(mgr, w, w->hwnd);
            return;
        }
        // The library may make the page's window a little later.
        task_pool::set_timeout(game_page_wait_ms, nullptr,
                               [mgr, w, main_hwnd = w->hwnd, pages_before](task_pool::timer*, void*) {
                                   // The timer keeps w and its handle from now;
                                   // show_main_without_game_page compares both with the manager's
                                   // current main window, so a window replaced during the wait is
                                   // left alone. For example, pages_before 2 and still 2 after
                                   // 5000 ms shows the main window.
                                   if (mgr->pages_made == pages_before)
                                       show_main_without_game_page(mgr, w, main_hwnd);
                               });
    };
}

create_shell_window_fn create_shell_window(const std::filesystem::path& exe_dir, const std::string& game_name)
{
    return [exe_dir, game_name](const std::string& url, std::shared_ptr<svr_cfgs>& cfgs, HWND* out_wnd) {
        shell::shell_wnd* w =
            shell::shells_mgr::instance()->create(exe_dir, str_util::to_wide(game_name), cfgs, url, false);
        // create may give no window, and out_wnd then gets null.
        if (out_wnd)
            *out_wnd = w ? w->hwnd : nullptr;
    };
}

}  // namespace launcher
