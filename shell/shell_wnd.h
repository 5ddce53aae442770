#pragma once
// The window object behind one "ruzevod_parent_wnd" game shell window: it
// registers the shell and browser host window classes, creates the window,
// makes its skin when the window is created, drives the task pool from its
// timer, and ends the run when no shell window holds a tab any more.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

class svr_cfgs;

namespace shell {

class shell_ui;

class shell_wnd {
public:
    static constexpr UINT_PTR timer_id = 1010010;
    static constexpr UINT timer_period_ms = 10;

    shell_wnd(std::shared_ptr<svr_cfgs> cfgs, bool web_game, int kind, bool popup);
    shell_wnd(const shell_wnd&) = delete;
    shell_wnd& operator=(const shell_wnd&) = delete;

    // Registers the classes, creates and shows the window; false (logged)
    // when the window could not be made.
    bool create_window(const std::filesystem::path& base_dir, const std::wstring& title);
    // Hides the window and, in owned mode, its browser windows.
    void hide();
    // Shows it again (show_cmd for the shell window), with its browser windows.
    void show(int show_cmd = SW_SHOW);
    // Every message of the window from WM_NCCREATE on.
    LRESULT wnd_proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam);

    HWND hwnd = nullptr;
    WNDCLASSEXW parent_class{};
    WNDCLASSEXW host_class{};
    std::shared_ptr<shell_ui> ui;
    std::filesystem::path base_dir;
    std::wstring title;
    std::shared_ptr<svr_cfgs> cfgs;
    bool web_game = false;
    int kind = 0;
    bool popup = false;
    bool shown = true;

private:
    bool owned_mode() const;
};

}  // namespace shell
