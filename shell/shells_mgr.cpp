/*
 * Runs the process's browser shell windows and routes the browser host library's callbacks to
 * them. create loads the library once, opens the main shell window and hands the library five
 * callbacks. Through these callbacks the library asks for host windows, which become tabs of the
 * main window or of one shared tab window, and reports titles, icons, new-window requests and
 * closes. Shell objects live in all_shells for the whole run, while shells maps only live window
 * handles to them. parent_wnd_proc adds a handle to that map at WM_NCCREATE and removes it at
 * WM_NCDESTROY.
 */
#include "shell/shells_mgr.h"

#include "connectors/ihost_connector.h"
#include "foundation/config_keys.h"
#include "foundation/device_info.h"
#include "foundation/log.h"
#include "server_config/svr_cfgs.h"
#include "shell/browser_dll_api.h"
#include "shell/shell_rules.h"
#include "shell/shell_ui.h"
#include "shell/shell_wnd.h"

namespace shell {

shells_mgr* shells_mgr::instance()
{
    // Never destroyed: windows and the library may still call in while the
    // process ends.
    static shells_mgr* mgr = new shells_mgr();
    return mgr;
}

shell_wnd* shells_mgr::create(const std::filesystem::path& base_dir, const std::wstring& title,
                              std::shared_ptr<svr_cfgs>& cfgs, const std::string& url, bool hidden)
{
    auto get = [&cfgs](const std::string& section, const std::string& key) {
        return cfgs ? cfgs->get(section, key, "") : std::string();
    };
    web_game = parse_game_type(get(cfg::game::section, cfg::game::game_type)) == 0;
    const std::string start = url.empty() ? get(cfg::shell::section, cfg::shell::main_page_url) : url;
    const std::string filter = get(cfg::shell::section, cfg::shell::jump_game_url);
    // The library is loaded only on the first call, so later calls keep the flavour picked then,
    // even if web_game changes.
    if (!dll)
        dll = std::make_shared<browser::dll_api>(
            base_dir / (web_game ? cfg::names::cef_host_dll : cfg::names::ie_host_dll));
    const int kind = parse_window_kind(get(cfg::shell::section, cfg::shell::shell_type));

    // Each shell is a heap object owned by a unique_ptr, so its address does not change as the
    // vector grows. The raw pointers in shells, main_window and tab_window rely on this.
    all_shells.push_back(std::make_unique<shell_wnd>(cfgs, web_game, kind, false));
    shell_wnd* main = all_shells.back().get();
    // On failure the object stays in all_shells, and main_window keeps its old value.
    if (!main->create_window(base_dir, title))
        return nullptr;
    main_window = main;
    if (hidden)
        main->hide();
    else if (kind != kind_fixed)
        ShowWindow(main->hwnd, SW_SHOWMAXIMIZED);

    log_printf("main_page_url: %s", start.c_str());
    // This is copied so the callback owns the configuration instead of referring to the caller's
    // shared_ptr.
    std::shared_ptr<svr_cfgs> run_cfgs = cfgs;
    // The callbacks capture this. instance() never frees the manager, so a late callback still
    // reaches it.
    dll->init(
        GetModuleHandleW(nullptr), main->hwnd, start,
        [this, base_dir, title, run_cfgs, kind](void* param) {
            return on_create_window(param, base_dir, title, run_cfgs, kind);
        },
        [this, filter](HWND wnd, const std::string& target, bool* handled) {
            on_new_window(wnd, target, handled, filter);
        },
        [this](HWND wnd, const std::string& page_title) { on_title(wnd, page_title); },
        [this](HWND wnd, int w, int h, const char* data) { on_icon(wnd, w, h, data); },
        [this](HWND wnd, bool) { on_closed(wnd); });
    return main;
}

shell_wnd* shells_mgr::find(HWND browser)
{
    for (auto& [wnd, shell] : shells) {
        if (shell && shell->ui && shell->ui->holds(browser))
            return shell;
    }
    return nullptr;
}

void shells_mgr::add(HWND wnd, shell_wnd* shell)
{
    shells[wnd] = shell;
}

int shells_mgr::total_tab_count() const
{
    int sum = 0;
    for (const auto& shell : all_shells) {
        if (shell->ui)
            sum += shell->ui->tab_count();
    }
    return sum;
}

// Releasing the library first leaves dll null, so host windows destroyed below fall back to
// DefWindowProcW.
void shells_mgr::reset()
{
    if (dll)
        dll->release();
    dll.reset();
    // DestroyWindow sends WM_NCDESTROY at once, and parent_wnd_proc then erases from shells, so
    // the loop runs over a copy.
    const auto live = shells;
    for (auto& [wnd, shell] : live) {
        if (IsWindow(wnd))
            DestroyWindow(wnd);
    }
    game_windows.clear();
    tab_window = nullptr;
    main_window = nullptr;
    shells.clear();
    web_game = false;
    connector = nullptr;
    pages_made = 0;
    // Cleared last, because shells, main_window and tab_window point into it.
    all_shells.clear();
}

// kind is the main window's kind, captured in create. While the main window holds no page, the
// next page always goes to it. For example, with kind_normal_tabs and a shown main window, every
// page goes to the main window; with any other kind, every page after the first goes to the tab
// window.
HWND shells_mgr::on_create_window(void* param, const std::filesystem::path& base_dir,
                                  const std::wstring& title, const std::shared_ptr<svr_cfgs>& cfgs, int kind)
{
    shell_wnd* target = main_window;
    if (!target || !target->ui)
        return nullptr;
    // A hidden main window passes further pages on as well, so they show.
    if (target->ui->holds_any() && (kind != kind_normal_tabs || !target->shown)) {
        // The tab window is made once, and again only after WM_NCDESTROY has cleared tab_window.
        if (!tab_window) {
            all_shells.push_back(std::make_unique<shell_wnd>(cfgs, web_game, kind_normal_tabs, true));
            shell_wnd* tabs = all_shells.back().get();
            if (!tabs->create_window(base_dir, title))
                return nullptr;
            ShowWindow(tabs->hwnd, SW_SHOWMAXIMIZED);
            tab_window = tabs;
        }
        target = tab_window;
        if (!target->ui)
            return nullptr;
    }

    const int os_major = utils::get_os_version();
    log_printf("get_os_major_ver: %d", os_major);
    const bool child = uses_child_windows(target->web_game, os_major);
    DWORD style = host_window_style(target->web_game, os_major);
    // Child host windows are always shown. A top-level one stays hidden only while its shell is
    // hidden.
    const bool show = child || target->shown;
    if (!show)
        style &= ~static_cast<DWORD>(WS_VISIBLE);
    // param reaches the host window as lpCreateParams, and host_wnd_proc passes every message of
    // that window to the library.
    HWND wnd = CreateWindowExW(0, L"ruzevod_host_wnd", L"", style, -100, -100, 100, 100, target->hwnd,
                               nullptr, target->host_class.hInstance, param);
    if (!wnd) {
        log_printf("create browser host window failed: %lu", GetLastError());
        return nullptr;
    }
    // Top-level host windows lose their caption and all extended styles.
    if (!child) {
        SetWindowLongPtrW(wnd, GWL_STYLE,
                          GetWindowLongPtrW(wnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_CAPTION));
        SetWindowLongPtrW(wnd, GWL_EXSTYLE, 0);
    }
    if (show)
        ShowWindow(wnd, SW_SHOW);
    UpdateWindow(wnd);
    target->ui->add_tab(wnd);
    ++pages_made;
    return wnd;
}

void shells_mgr::on_new_window(HWND wnd, const std::string& url, bool* handled, const std::string& filter)
{
    shell_wnd* owner = find(wnd);
    if (!owner || !handled)
        return;
    // The decision depends on the library's own handled flag, the jump filter, whether the page
    // sits in the tab window, and that shell's kind.
    const auto action = decide_new_window(*handled, filter, url, owner == tab_window, owner->kind);
    if (action == new_window_action::ignore)
        return;
    if (action == new_window_action::open_in_tab_window) {
        *handled = true;
        if (dll && dll->browser_window_open_ex)
            dll->browser_window_open_ex(dll.get(), url.c_str());
    } else {
        // This page is remembered so that its later close ends the game in on_closed.
        game_windows.insert(wnd);
    }
    // Either of the two non-ignore actions hides a fixed-kind main window.
    if (main_window && main_window->kind == kind_fixed)
        main_window->hide();
}

void shells_mgr::on_title(HWND wnd, const std::string& title)
{
    if (shell_wnd* s = find(wnd))
        s->ui->set_title(wnd, title);
}

void shells_mgr::on_icon(HWND wnd, int w, int h, const char* data)
{
    if (shell_wnd* s = find(wnd))
        s->ui->set_icon(wnd, w, h, data);
}

shell_wnd* shells_mgr::find_even_closed(HWND browser)
{
    if (shell_wnd* live = find(browser))
        return live;
    // A handle held by a live shell wins; only then the windows already gone.
    for (const auto& shell : all_shells) {
        if (shell->ui && shell->ui->holds(browser))
            return shell.get();
    }
    return nullptr;
}

void shells_mgr::on_closed(HWND wnd)
{
    // A library may report a close after the shell window has gone with its
    // pages: the shell object still counts the page, and a game window that
    // closed still ends the game.
    if (shell_wnd* s = find_even_closed(wnd))
        s->ui->remove_tab(wnd);
    // erase returns 1 only while the handle is still recorded, so each recorded game window calls
    // on_shell_exit at most once. Nothing is called when no connector is set.
    if (game_windows.erase(wnd) && connector)
        connector->on_shell_exit();
}

LRESULT CALLBACK shells_mgr::parent_wnd_proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    try {
        shells_mgr* mgr = instance();
        // Messages that arrive before WM_NCCREATE find no entry in the map and get default
        // processing.
        if (msg == WM_NCCREATE) {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            if (auto* shell = cs ? static_cast<shell_wnd*>(cs->lpCreateParams) : nullptr) {
                mgr->add(wnd, shell);
                shell->hwnd = wnd;
            }
        }
        auto it = mgr->shells.find(wnd);
        if (it == mgr->shells.end() || !it->second)
            return DefWindowProcW(wnd, msg, wparam, lparam);
        shell_wnd* shell = it->second;
        const LRESULT r = shell->wnd_proc(wnd, msg, wparam, lparam);
        if (msg == WM_NCDESTROY) {
            // The handle may come back for another window: forget this one.
            mgr->shells.erase(wnd);
            // main_window is not cleared here. Its object stays in all_shells.
            if (mgr->tab_window == shell)
                mgr->tab_window = nullptr;
        }
        return r;
    } catch (...) {
        log_caught("shell window procedure");
        return DefWindowProcW(wnd, msg, wparam, lparam);
    }
}

LRESULT CALLBACK shells_mgr::host_wnd_proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    shells_mgr* mgr = instance();
    // Until the library is loaded, and after reset, host windows get default processing.
    if (mgr->dll && mgr->dll->browser_wnd_proc)
        return mgr->dll->browser_wnd_proc(wnd, msg, wparam, lparam);
    return DefWindowProcW(wnd, msg, wparam, lparam);
}

}  // namespace shell
