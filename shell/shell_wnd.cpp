/*
 * Creates and drives one top-level shell window. create_window registers the parent and host
 * window classes with icons from the skin folder, creates the window with this object as its
 * creation parameter, and adjusts its styles. wnd_proc gives the shell_ui skin the first look at
 * each message; WM_CREATE builds that skin and starts the timer that ticks the task pool. hide and
 * show also toggle browser windows in owned mode, and closing the tab window brings a hidden main
 * window back through shells_mgr.
 */
#include "shell/shell_wnd.h"

#include "foundation/config_keys.h"
#include "foundation/device_info.h"
#include "foundation/log.h"
#include "foundation/task_pool.h"
#include "foundation/win_handle.h"
#include "shell/shell_rules.h"
#include "shell/shell_ui.h"
#include "shell/shells_mgr.h"

namespace shell {

namespace {

constexpr const wchar_t* parent_class_name = L"ruzevod_parent_wnd";
constexpr const wchar_t* host_class_name = L"ruzevod_host_wnd";

// Loads an .ico file at the size stored in it; a missing or unreadable file gives an empty handle.
raii::unique_hicon load_icon_file(const std::filesystem::path& file)
{
    return raii::unique_hicon(
        static_cast<HICON>(LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE)));
}

// The icons of the registered classes, kept while the registration lasts: a
// class registered anew had none of its old ones in use any more.
struct class_icons {
    raii::unique_hicon big;
    raii::unique_hicon small;
};
class_icons& parent_class_icons()
{
    static class_icons icons;
    return icons;
}
class_icons& host_class_icons()
{
    static class_icons icons;
    return icons;
}

// Registers the class; on success the class keeps the icons, otherwise (a
// class of that name is there already) they are freed on return.
bool register_with_icons(WNDCLASSEXW& wc, class_icons& kept, raii::unique_hicon big, raii::unique_hicon small)
{
    wc.hIcon = big.get();
    wc.hIconSm = small.get();
    // wc is a member that outlives this call, so on failure its icon fields are cleared before the
    // handles they name are freed.
    if (!RegisterClassExW(&wc)) {
        wc.hIcon = nullptr;  // freed on return
        wc.hIconSm = nullptr;
        return false;
    }
    kept.big = std::move(big);
    kept.small = std::move(small);
    return true;
}

}  // namespace

shell_wnd::shell_wnd(std::shared_ptr<svr_cfgs> cfgs_, bool web_game_, int kind_, bool popup_)
    : cfgs(std::move(cfgs_)), web_game(web_game_), kind(kind_), popup(popup_)
{
}

bool shell_wnd::owned_mode() const
{
    return !uses_child_windows(web_game, utils::get_os_version());
}

bool shell_wnd::create_window(const std::filesystem::path& base_dir_, const std::wstring& title_)
{
    base_dir = base_dir_;
    title = title_;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto skin = base_dir / cfg::names::skin_dir;

    parent_class = WNDCLASSEXW{sizeof(WNDCLASSEXW),
                               CS_CLASSDC,
                               &shells_mgr::parent_wnd_proc,
                               0,
                               0,
                               instance,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               parent_class_name,
                               nullptr};
    // A class registered before keeps its icons; the new ones are not needed then.
    register_with_icons(parent_class, parent_class_icons(), load_icon_file(skin / cfg::names::icon_ico),
                        load_icon_file(skin / cfg::names::small_icon_ico));

    // The fixed kind starts with no style bits; after creation its caption is stripped and a
    // minimize box added.
    const DWORD style = kind == kind_fixed ? 0 : WS_OVERLAPPEDWINDOW;
    // WM_CREATE is sent before CreateWindowExW returns.
    HWND wnd = CreateWindowExW(0, parent_class_name, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);

    host_class = WNDCLASSEXW{sizeof(WNDCLASSEXW),
                             CS_CLASSDC,
                             &shells_mgr::host_wnd_proc,
                             0,
                             0,
                             instance,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             host_class_name,
                             nullptr};
    // The host class gets only the large icon, and it is registered even when the shell window
    // failed.
    register_with_icons(host_class, host_class_icons(), load_icon_file(skin / cfg::names::icon_ico), {});

    if (!wnd) {
        log_printf("create shell window failed: %lu", GetLastError());
        return false;
    }
    hwnd = wnd;
    if (kind == kind_fixed) {
        const LONG_PTR s = GetWindowLongPtrW(wnd, GWL_STYLE);
        SetWindowLongPtrW(wnd, GWL_STYLE, (s & ~static_cast<LONG_PTR>(WS_CAPTION)) | WS_MINIMIZEBOX);
    }
    // Every shell window is layered, whatever its kind.
    SetWindowLongPtrW(wnd, GWL_EXSTYLE, GetWindowLongPtrW(wnd, GWL_EXSTYLE) | WS_EX_LAYERED);
    // The styles changed after creation, so SWP_FRAMECHANGED makes the new frame take effect.
    SetWindowPos(wnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(wnd, SW_SHOW);
    UpdateWindow(wnd);
    return true;
}

void shell_wnd::hide()
{
    shown = false;
    ShowWindow(hwnd, SW_HIDE);
    // Owned-mode browsers are separate top-level windows that do not hide with the shell, so each
    // is hidden too; show mirrors this.
    if (ui && owned_mode()) {
        for (HWND b : ui->browsers())
            ShowWindow(b, SW_HIDE);
    }
}

void shell_wnd::show(int show_cmd)
{
    shown = true;
    ShowWindow(hwnd, show_cmd);
    if (ui && owned_mode()) {
        for (HWND b : ui->browsers())
            ShowWindow(b, SW_SHOW);
    }
}

LRESULT shell_wnd::wnd_proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (ui) {
        bool handled = false;
        const LRESULT r = ui->on_message(msg, wparam, lparam, &handled);
        if (handled)
            return r;
    }
    switch (msg) {
        case WM_CREATE:
            hwnd = wnd;
            ui = std::make_shared<shell_ui>(cfgs, web_game, kind);
            ui->create(wnd, base_dir, title);
            // Each tick runs task_pool::tick here and, through the skin's on_message, frees
            // retired tabs.
            SetTimer(wnd, timer_id, timer_period_ms, nullptr);
            break;
        case WM_DESTROY:
            KillTimer(wnd, timer_id);
            // Quits only when the manager's total_tab_count is zero.
            if (shells_mgr::instance()->total_tab_count() == 0)
                PostQuitMessage(0);
            return 0;
        case WM_TIMER:
            task_pool::tick();
            break;
        case WM_CLOSE: {
            // Reaches here only approved: the tab window goes, a hidden main window comes back.
            shells_mgr* mgr = shells_mgr::instance();
            if (mgr->tab_window == this) {
                mgr->tab_window = nullptr;
                shell_wnd* main = mgr->main_window;
                // A main window that is this closing window, or is already shown, is left as it
                // is.
                if (main && main != this && !main->shown)
                    main->show();
            }
            break;
        }
        default:
            break;
    }
    return DefWindowProcW(wnd, msg, wparam, lparam);
}

}  // namespace shell
