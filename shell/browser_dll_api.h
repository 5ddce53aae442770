#pragma once
// Owner of the loaded browser host library and of the callbacks it calls.

#include "foundation/win_handle.h"
#include "shell/browser_exports.h"

#include <filesystem>
#include <functional>
#include <string>

namespace browser {

// Posted to a browser plugin window to ask it to close; lParam is the window
// being closed.
constexpr UINT WM_USER_CLOSE = 0x10403;

class dll_api {
public:
    explicit dll_api(const std::filesystem::path& dll);
    ~dll_api();
    dll_api(const dll_api&) = delete;
    dll_api& operator=(const dll_api&) = delete;

    void init(HINSTANCE hinstance, HWND parent, const std::string& url,
              std::function<HWND(void* param)> create_window,
              std::function<void(HWND, const std::string& url, bool* handled)> new_window,
              std::function<void(HWND, const std::string& title)> title,
              std::function<void(HWND, int w, int h, const char* data)> icon,
              std::function<void(HWND, bool)> closed);

    // browser_release_ex and FreeLibrary, once.
    void release();

    browser_wnd_proc_fn browser_wnd_proc = nullptr;
    raii::unique_hmodule module;
    browser_other_run_fn browser_other_run = nullptr;
    browser_init_fn browser_init = nullptr;
    browser_release_ex_fn browser_release_ex = nullptr;
    browser_window_open_ex_fn browser_window_open_ex = nullptr;

    std::function<HWND(void* param)> create_window_cb;
    std::function<void(HWND, const std::string& url, bool* handled)> new_window_cb;
    std::function<void(HWND, const std::string& title)> title_cb;
    std::function<void(HWND, int w, int h, const char* data)> icon_cb;
    std::function<void(HWND, bool)> closed_cb;

    // The callbacks handed to the library. Null texts read as empty; a null
    // "handled" pointer reads as false and is not written.
    static void BROWSER_CALL on_quit(int(BROWSER_CALL* fn)());
    static HWND BROWSER_CALL on_create_window(void* user, void* param);
    static void BROWSER_CALL on_new_window(void* user, HWND wnd, const char* url, bool* handled);
    static void BROWSER_CALL on_title(void* user, HWND wnd, const char* title);
    static void BROWSER_CALL on_icon(void* user, HWND wnd, int w, int h, const char* data);
    static void BROWSER_CALL on_window_closed(void* user, HWND wnd, bool flag);
};

}  // namespace browser
