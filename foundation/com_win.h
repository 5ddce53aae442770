#pragma once
// The process's application window and the UI thread's message loop.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/win_handle.h"

namespace com_win {

// Posted to the UI thread (no window) by the browser host's quit callback:
// the loop ends and returns what handover_fn returns.
constexpr UINT WM_HANDOVER = 0x10402;
constexpr UINT_PTR timer_id = 100100;
constexpr UINT timer_period_ms = 10;

// Set by the browser host's quit callback before it posts WM_HANDOVER.
extern std::function<int()> handover_fn;

using on_message_fn = std::function<int(int msg, unsigned int wparam, long lparam, bool& handled)>;
using on_create_fn =
    std::function<bool(HWND wnd, const std::wstring& cmd_line, const std::filesystem::path& exe_dir,
                       const std::filesystem::path& exe_name)>;
using on_timer_fn = std::function<void()>;
using on_close_fn = std::function<bool()>;

class win {
public:
    struct params {
        HINSTANCE instance_handle = nullptr;
        std::wstring cmd_line;
        int show_cmd = SW_SHOW;
        int accel_id = 0;
        int big_icon_id = 0;
        int small_icon_id = 0;
        std::wstring class_name;
    };

    // The one object; the first call attaches the UI thread's task pool.
    static win* instance();

    win();
    ~win();
    win(const win&) = delete;
    win& operator=(const win&) = delete;

    // Creates the window and runs the loop; returns the exit code (1 when the
    // window could not be created).
    int run(const params& p, on_message_fn on_message, on_create_fn on_create, on_timer_fn on_timer,
            on_close_fn on_close);

    ATOM register_class(HINSTANCE instance);
    static LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

    HWND hwnd() const { return hwnd_; }
    const std::filesystem::path& exe_dir() const { return exe_dir_; }
    const std::filesystem::path& exe_name() const { return exe_name_; }

private:
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

    on_message_fn on_message_;
    on_create_fn on_create_;
    on_timer_fn on_timer_;
    on_close_fn on_close_;
    HINSTANCE instance_handle_ = nullptr;
    std::wstring cmd_line_;
    int show_cmd_ = SW_SHOW;
    int accel_id_ = 0;
    int big_icon_id_ = 0;
    int small_icon_id_ = 0;
    std::wstring class_name_;
    // Icons loaded from the skin for the registered class, kept while it lasts.
    raii::unique_hicon big_icon_;
    raii::unique_hicon small_icon_;
    std::filesystem::path exe_dir_;
    std::filesystem::path exe_name_;
    HWND hwnd_ = nullptr;
};

}  // namespace com_win
