/*
 * Wraps a browser library loaded at run time. The constructor loads it and looks up five entry
 * points. init stores the host's std::function callbacks and passes the library plain static
 * functions, with this object as user data. release calls the library's release function before
 * unloading it. The static on_ functions route the library's C-style calls back to the stored
 * callbacks and guard each call so that no exception unwinds into the library.
 */
#include "shell/browser_dll_api.h"

#include "foundation/com_win.h"
#include "foundation/log.h"

namespace browser {
namespace {

template <typename Fn>
Fn resolve(HMODULE module, const char* name)
{
    // A missing export gives a null pointer, which init and release check before calling.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The library calls back from its own code: nothing may unwind into it.
template <typename Fn, typename... Args>
auto call_noexcept(const Fn& fn, Args&&... args) noexcept -> decltype(fn(std::forward<Args>(args)...))
{
    using result = decltype(fn(std::forward<Args>(args)...));
    try {
        // An empty std::function is skipped, and a thrown exception is logged; both cases return
        // the result type's default value, for example a null HWND.
        if (fn)
            return fn(std::forward<Args>(args)...);
    } catch (...) {
        log_caught("browser host callback");
    }
    return result();
}

}  // namespace

dll_api::dll_api(const std::filesystem::path& dll)
{
    const auto folder = dll.parent_path();
    // The library's own folder is put on the DLL search path while it loads, so dependencies
    // beside it can be found; the path is reset right after.
    SetDllDirectoryW(folder.empty() ? nullptr : folder.c_str());
    module.reset(LoadLibraryW(dll.c_str()));
    if (HMODULE m = module.get()) {
        browser_other_run = resolve<browser_other_run_fn>(m, "browser_other_run");
        browser_init = resolve<browser_init_fn>(m, "browser_init");
        browser_wnd_proc = resolve<browser_wnd_proc_fn>(m, "browser_wnd_proc");
        browser_window_open_ex = resolve<browser_window_open_ex_fn>(m, "browser_window_open_ex");
        browser_release_ex = resolve<browser_release_ex_fn>(m, "browser_release_ex");
    }
    SetDllDirectoryW(nullptr);
}

dll_api::~dll_api()
{
    release();
}

void dll_api::release()
{
    // Once module is empty, a second call, including the one from the destructor, does nothing.
    if (!module)
        return;
    // The library is told to release this host while it is still loaded, and only then unloaded;
    // the pointers are nulled afterwards so nothing calls into unloaded code.
    if (browser_release_ex)
        browser_release_ex(this);
    module.reset();
    browser_other_run = nullptr;
    browser_init = nullptr;
    browser_wnd_proc = nullptr;
    browser_window_open_ex = nullptr;
    browser_release_ex = nullptr;
}

void dll_api::init(HINSTANCE hinstance, HWND parent, const std::string& url,
                   std::function<HWND(void* param)> create_window,
                   std::function<void(HWND, const std::string& url, bool* handled)> new_window,
                   std::function<void(HWND, const std::string& title)> title,
                   std::function<void(HWND, int w, int h, const char* data)> icon,
                   std::function<void(HWND, bool)> closed)
{
    create_window_cb = std::move(create_window);
    new_window_cb = std::move(new_window);
    title_cb = std::move(title);
    icon_cb = std::move(icon);
    closed_cb = std::move(closed);
    // The callbacks are stored first so they are in place for any call the library makes from
    // within browser_init.
    if (browser_init)
        browser_init(hinstance, parent, url.c_str(), this, &dll_api::on_quit, &dll_api::on_create_window,
                     &dll_api::on_new_window, &dll_api::on_title, &dll_api::on_icon,
                     &dll_api::on_window_closed);
}

void BROWSER_CALL dll_api::on_quit(int(BROWSER_CALL* fn)())
{
    if (!fn)
        return;
    // The library's function is not called here. It is stored in com_win::handover_fn, and
    // WM_HANDOVER is posted to this thread's queue instead of running it inside the library's
    // callback.
    com_win::handover_fn = [fn] { return fn(); };
    PostThreadMessageW(GetCurrentThreadId(), com_win::WM_HANDOVER, 0, 0);
}

HWND BROWSER_CALL dll_api::on_create_window(void* user, void* param)
{
    if (!user)
        return nullptr;
    return call_noexcept(static_cast<dll_api*>(user)->create_window_cb, param);
}

void BROWSER_CALL dll_api::on_new_window(void* user, HWND wnd, const char* url, bool* handled)
{
    if (!user)
        return;
    // The library's flag is copied into a local bool, so a null pointer from the library is
    // tolerated; the result is written back only when a pointer was given.
    bool local = handled ? *handled : false;
    call_noexcept(static_cast<dll_api*>(user)->new_window_cb, wnd, std::string(url ? url : ""), &local);
    if (handled)
        *handled = local;
}

void BROWSER_CALL dll_api::on_title(void* user, HWND wnd, const char* title)
{
    // A null title arrives at the callback as an empty string, just as a null url does in
    // on_new_window.
    if (user)
        call_noexcept(static_cast<dll_api*>(user)->title_cb, wnd, std::string(title ? title : ""));
}

void BROWSER_CALL dll_api::on_icon(void* user, HWND wnd, int w, int h, const char* data)
{
    if (user)
        call_noexcept(static_cast<dll_api*>(user)->icon_cb, wnd, w, h, data);
}

void BROWSER_CALL dll_api::on_window_closed(void* user, HWND wnd, bool flag)
{
    if (user)
        call_noexcept(static_cast<dll_api*>(user)->closed_cb, wnd, flag);
}

}  // namespace browser
