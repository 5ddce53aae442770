/*
 * Creates the process's one application window and runs the UI thread's message loop until WM_QUIT
 * or a thread-posted WM_HANDOVER ends it. instance() owns a single win whose construction attaches
 * the task pool and whose destruction at exit releases it. run() stores the parameters and
 * callbacks, registers the class, creates a captionless layered window and loops. The static
 * wnd_proc routes every message to instance(), so callbacks stored in any other win are never
 * reached.
 */
#include "foundation/com_win.h"

#include "foundation/log.h"
#include "foundation/task_pool.h"
#include "foundation/win_handle.h"
#include "foundation/win_utils.h"

namespace com_win {

// Empty until the browser host stores its function; while it is empty, run() drops WM_HANDOVER and
// keeps looping.
std::function<int()> handover_fn;

namespace {

// The skin's icon file, owned by `loaded`, else the executable's shared
// resource icon (never destroyed).
HICON load_icon(HINSTANCE instance, const std::filesystem::path& file, int resource_id,
                raii::unique_hicon& loaded)
{
    // Size 0,0 without LR_DEFAULTSIZE loads the icon at the file's own size; a missing or
    // unreadable file gives null, which leaves loaded empty.
    loaded.reset(static_cast<HICON>(LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE)));
    return loaded ? loaded.get() : LoadIconW(instance, MAKEINTRESOURCEW(resource_id));
}

}  // namespace

win* win::instance()
{
    // Released at process exit, which detaches the task pool before the
    // pool registry (created during this construction) is destroyed.
    static std::shared_ptr<win> the = std::make_shared<win>();
    return the.get();
}

win::win()
{
    task_pool::attach();
}

win::~win()
{
    task_pool::release();
}

ATOM win::register_class(HINSTANCE instance)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &win::wnd_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = class_name_.c_str();
    raii::unique_hicon big, small;
    wc.hIcon = load_icon(instance, exe_dir_ / L"skin" / L"icon.ico", big_icon_id_, big);
    wc.hIconSm = load_icon(instance, exe_dir_ / L"skin" / L"small_icon.ico", small_icon_id_, small);
    const ATOM atom = RegisterClassExW(&wc);
    // A class already registered keeps its own icons: these go on return.
    if (atom) {
        big_icon_ = std::move(big);
        small_icon_ = std::move(small);
    }
    return atom;
}

int win::run(const params& p, on_message_fn on_message, on_create_fn on_create, on_timer_fn on_timer,
             on_close_fn on_close)
{
    // Everything is stored before CreateWindowExW because WM_CREATE is handled inside that call
    // and reads on_create_, cmd_line_ and the executable's folder.
    instance_handle_ = p.instance_handle;
    cmd_line_ = p.cmd_line;
    show_cmd_ = p.show_cmd;
    accel_id_ = p.accel_id;
    big_icon_id_ = p.big_icon_id;
    small_icon_id_ = p.small_icon_id;
    class_name_ = p.class_name;
    on_message_ = std::move(on_message);
    on_create_ = std::move(on_create);
    on_timer_ = std::move(on_timer);
    on_close_ = std::move(on_close);

    const std::filesystem::path exe = utils::get_module_path();
    exe_dir_ = exe.parent_path();
    exe_name_ = exe.filename();

    register_class(instance_handle_);
    // Style 0 is an overlapped window, to which Windows adds a caption; the style change below
    // strips it again.
    HWND hwnd = CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 100, 0, 100, nullptr, nullptr,
                                instance_handle_, nullptr);
    if (!hwnd)
        return 1;
    // hwnd_ is still null while WM_CREATE runs, so on_create_ receives the handle as an argument
    // instead.
    hwnd_ = hwnd;

    SetWindowLongPtrW(hwnd, GWL_STYLE,
                      GetWindowLongPtrW(hwnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_CAPTION));
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
    // Style bits only take effect on the frame after a frame change.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd, show_cmd_);
    UpdateWindow(hwnd);
    HACCEL accel = LoadAcceleratorsW(instance_handle_, MAKEINTRESOURCEW(accel_id_));

    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A thread message has no window for DispatchMessageW to reach; the null-window test keeps
        // a window message with the same number from being taken for it.
        if (msg.message == WM_HANDOVER && msg.hwnd == nullptr) {
            // Only the browser host posts this, after storing its function.
            if (!handover_fn)
                continue;
            try {
                return handover_fn();
            } catch (...) {
                log_caught("browser host hand-over");
                return 1;
            }
        }
        if (!accel || !TranslateAcceleratorW(msg.hwnd, accel, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK win::wnd_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    try {
        return instance()->handle(hwnd, msg, wparam, lparam);
    } catch (...) {
        // Nothing may unwind into the system's dispatcher.
        log_caught("window procedure");
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

LRESULT win::handle(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    bool handled = false;
    // on_message_ sees every message first, and setting handled skips the built-in cases below:
    // claiming WM_TIMER also stops task_pool::tick, and claiming WM_CREATE means the timer never
    // starts.
    if (on_message_) {
        const int r = on_message_(static_cast<int>(msg), static_cast<unsigned int>(wparam),
                                  static_cast<long>(lparam), handled);
        if (handled)
            return r;
    }
    switch (msg) {
        case WM_CREATE: {
            SetTimer(hwnd, timer_id, timer_period_ms, nullptr);
            const bool ok = on_create_ ? on_create_(hwnd, cmd_line_, exe_dir_, exe_name_) : true;
            // Window creation still succeeds; the loop ends at the next GetMessageW once WM_QUIT
            // arrives.
            if (!ok)
                PostQuitMessage(0);
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        }
        case WM_DESTROY:
            KillTimer(hwnd, timer_id);
            PostQuitMessage(0);
            return 0;
        case WM_CLOSE:
            // on_close_ returning false keeps the window open; the default handling destroys it,
            // which leads to WM_DESTROY and WM_QUIT.
            if (on_close_ && !on_close_())
                return 0;
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        case WM_ERASEBKGND:
            return 0;
        case WM_TIMER:
            if (on_timer_)
                on_timer_();
            // Pending pool work runs on the UI thread on every tick, after on_timer_.
            task_pool::tick();
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        default:
            return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

}  // namespace com_win
