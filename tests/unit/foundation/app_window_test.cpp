/*
 * Each test drives com_win::win::run through window_run, which fills in the window parameters and
 * supplies default hooks that the test replaces. A test usually posts messages or sets timers from
 * on_create, then checks the code run returns and what its hooks saw. All runs share the test
 * thread and its message queue, so a stray WM_QUIT or a leftover window from one run can end or
 * disturb the next. destroy_after_run clears those leftovers. The last test also removes earlier
 * windows before it starts. The watchdog timeout ends a stuck loop with 99, but it only fires if
 * window timers keep ticking the task pool.
 */
#include "foundation/com_win.h"
#include "foundation/task_pool.h"
#include "resources/resource_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs the application window with the given hooks; every run gets its own
// class name so runs in one process do not share a registration.
struct window_run {
    // The default hooks handle no message, let creation succeed, do nothing on a timer tick and
    // allow the window to close.
    com_win::on_message_fn on_message = [](int, unsigned, long, bool&) { return 0; };
    com_win::on_create_fn on_create = [](HWND, const std::wstring&, const std::filesystem::path&,
                                         const std::filesystem::path&) { return true; };
    com_win::on_timer_fn on_timer = [] {};
    com_win::on_close_fn on_close = [] { return true; };

    int run()
    {
        static int serial = 0;
        com_win::win::params p;
        p.instance_handle = GetModuleHandleW(nullptr);
        p.cmd_line = L"a=1&b=2";
        p.show_cmd = SW_SHOWNOACTIVATE;
        p.accel_id = IDR_ACCELERATORS;
        p.big_icon_id = IDI_APP_BIG;
        p.small_icon_id = IDI_APP_SMALL;
        p.class_name = L"AppWindowTest" + std::to_wstring(++serial);
        // A watchdog so a broken loop fails the test instead of hanging it.
        task_pool::timer* watchdog =
            task_pool::set_timeout(10000, nullptr, [](task_pool::timer*, void*) { PostQuitMessage(99); });
        // run blocks until the message loop ends and returns the loop's exit code.
        const int code = com_win::win::instance()->run(p, on_message, on_create, on_timer, on_close);
        // Cancelling the watchdog stops it from posting quit code 99 into a later run's loop.
        watchdog->cancelled = true;
        return code;
    }
};

// Destroying the window after its loop ended posts another WM_QUIT: take it
// out so the next run's loop does not see it.
void destroy_after_run(HWND wnd)
{
    DestroyWindow(wnd);
    // Every queued message for the thread is discarded here, not only the WM_QUIT.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// WM_HANDOVER is posted to the thread with no window, so only the loop itself can act on it. The
// loop calls handover_fn and ends with that function's return value, 42.
TEST(AppWindow, HandoverEndsTheLoopWithTheHandedResultAndReachesNoWindow)
{
    window_run w;
    bool seen_by_window = false;
    w.on_message = [&](int msg, unsigned, long, bool&) {
        if (static_cast<UINT>(msg) == com_win::WM_HANDOVER)
            seen_by_window = true;
        return 0;
    };
    w.on_create = [](HWND, const std::wstring&, const std::filesystem::path&, const std::filesystem::path&) {
        com_win::handover_fn = [] { return 42; };
        PostThreadMessageW(GetCurrentThreadId(), com_win::WM_HANDOVER, 0, 0);
        return true;
    };
    EXPECT_EQ(w.run(), 42);
    EXPECT_FALSE(seen_by_window);
    // handover_fn is global and would hand over every later run if it were left set.
    com_win::handover_fn = nullptr;
}

// on_close returns false, so the window survives WM_CLOSE. Five timer ticks after the refusal
// prove the loop still runs, and the test then ends the run by destroying the window.
TEST(AppWindow, CloseRefusedKeepsWindowAndLoop)
{
    window_run w;
    HWND wnd = nullptr;
    int asked = 0;
    int ticks_after = 0;
    w.on_create = [&](HWND h, const std::wstring&, const std::filesystem::path&,
                      const std::filesystem::path&) {
        wnd = h;
        PostMessageW(h, WM_CLOSE, 0, 0);
        return true;
    };
    w.on_close = [&] {
        ++asked;
        return false;
    };
    w.on_timer = [&] {
        if (asked == 0)
            return;
        if (++ticks_after == 5) {
            EXPECT_TRUE(IsWindow(wnd));
            DestroyWindow(wnd);  // WM_DESTROY ends the loop with 0
        }
    };
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_GE(ticks_after, 5);
}

// With the default on_close, WM_CLOSE destroys the window, and the loop ends with 0.
TEST(AppWindow, CloseAllowedDestroysWindowAndReturnsZero)
{
    window_run w;
    HWND wnd = nullptr;
    w.on_create = [&](HWND h, const std::wstring&, const std::filesystem::path&,
                      const std::filesystem::path&) {
        wnd = h;
        PostMessageW(h, WM_CLOSE, 0, 0);
        return true;
    };
    EXPECT_EQ(w.run(), 0);
    EXPECT_FALSE(IsWindow(wnd));
}

// When on_create returns false, run ends with 0. The hook receives the command line unchanged and
// the executable as a bare file name beside its folder.
TEST(AppWindow, CreateSeesCommandLineAndExecutableAndFalseQuits)
{
    window_run w;
    std::wstring cmd;
    std::filesystem::path name;
    w.on_create = [&](HWND, const std::wstring& c, const std::filesystem::path& dir,
                      const std::filesystem::path& exe) {
        cmd = c;
        name = exe;
        EXPECT_TRUE(std::filesystem::exists(dir / exe));
        return false;
    };
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(cmd, L"a=1&b=2");
    EXPECT_EQ(name, L"app_window_tests.exe");
}

// The styles are read on the first tick, after creation has finished. Quitting from the hook
// leaves the window alive, so the test destroys it afterwards.
TEST(AppWindow, CaptionlessLayeredWindow)
{
    window_run w;
    LONG_PTR style = 0;
    LONG_PTR ex_style = 0;
    int timers = 0;
    HWND wnd = nullptr;
    w.on_create = [&](HWND h, const std::wstring&, const std::filesystem::path&,
                      const std::filesystem::path&) {
        wnd = h;
        return true;
    };
    w.on_timer = [&] {
        if (++timers == 1) {
            style = GetWindowLongPtrW(wnd, GWL_STYLE);
            ex_style = GetWindowLongPtrW(wnd, GWL_EXSTYLE);
            PostQuitMessage(0);
        }
    };
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(style & WS_CAPTION, 0);
    EXPECT_NE(ex_style & WS_EX_LAYERED, 0);
    destroy_after_run(wnd);
}

// The F5 key-down passes through the IDR_ACCELERATORS table in the loop. It arrives as WM_COMMAND
// with a high word of 1, and the raw key-down never reaches on_message.
TEST(AppWindow, AcceleratorBecomesCommand)
{
    window_run w;
    HWND wnd = nullptr;
    WPARAM command = 0;
    int keydowns_seen = 0;
    w.on_create = [&](HWND h, const std::wstring&, const std::filesystem::path&,
                      const std::filesystem::path&) {
        wnd = h;
        PostMessageW(h, WM_KEYDOWN, VK_F5, 1);
        return true;
    };
    w.on_message = [&](int msg, unsigned wparam, long, bool&) {
        if (msg == WM_COMMAND) {
            command = wparam;
            PostQuitMessage(0);
        }
        if (msg == WM_KEYDOWN)
            ++keydowns_seen;
        return 0;
    };
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(LOWORD(command), IDM_ACCEL_REFRESH);
    EXPECT_EQ(HIWORD(command), 1) << "from an accelerator";
    EXPECT_EQ(keydowns_seen, 0) << "a translated key is not dispatched";
    destroy_after_run(wnd);
}

// Timer 7 and the window's own timer both pass through on_message. Each of the first 20 ticks runs
// the hook and the pool tick. After that, handled suppresses both, so the pool count must stay at
// the value captured on the first swallowed tick.
TEST(AppWindow, EveryWindowTimerDrivesHookAndTickUnlessHandled)
{
    window_run w;
    HWND wnd = nullptr;
    int hook_calls = 0;
    int pool_timer_calls = 0;
    int swallowed = 0;
    int pool_at_swallow = -1;
    std::vector<UINT_PTR> ids;
    task_pool::timer* pool_timer = nullptr;
    w.on_create = [&](HWND h, const std::wstring&, const std::filesystem::path&,
                      const std::filesystem::path&) {
        wnd = h;
        SetTimer(h, 7, 10, nullptr);  // a second timer set by other code
        pool_timer =
            task_pool::set_interval(1, nullptr, [&](task_pool::timer*, void*) { ++pool_timer_calls; });
        return true;
    };
    w.on_timer = [&] { ++hook_calls; };
    w.on_message = [&](int msg, unsigned wparam, long, bool& handled) {
        if (msg != WM_TIMER)
            return 0;
        ids.push_back(wparam);
        if (hook_calls >= 20) {
            // From now on neither the hook nor the tick may run.
            handled = true;
            if (swallowed == 0)
                pool_at_swallow = pool_timer_calls;
            if (++swallowed == 20)
                PostQuitMessage(0);
        }
        return 0;
    };
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(hook_calls, 20);
    EXPECT_GT(pool_at_swallow, 0) << "the tick ran on window timers";
    EXPECT_EQ(pool_timer_calls, pool_at_swallow) << "no tick while handled";
    EXPECT_NE(std::find(ids.begin(), ids.end(), UINT_PTR{7}), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), com_win::timer_id), ids.end());
    pool_timer->cancelled = true;  // it refers to this test's locals
    destroy_after_run(wnd);
}

// This thread timer has no window, so the loop's dispatch calls it directly, even when the task
// pool never ticks.
void CALLBACK end_stuck_loop(HWND, UINT, UINT_PTR, DWORD)
{
    PostQuitMessage(99);
}

// Collects the windows whose class name starts with the prefix. Subtracting one from the size
// leaves out the terminator, and returning TRUE keeps the enumeration going.
BOOL CALLBACK collect_run_window(HWND wnd, LPARAM list)
{
    wchar_t cls[64] = {};
    GetClassNameW(wnd, cls, 64);
    const wchar_t prefix[] = L"AppWindowTest";
    if (wcsncmp(cls, prefix, std::size(prefix) - 1) == 0)
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(wnd);
    return TRUE;
}

// The window's own timer is killed at creation, so every WM_TIMER seen must come from timer 7. The
// count of 7s equalling the size of ids checks exactly that.
TEST(AppWindow, AnotherTimerAloneDrivesHookAndTick)
{
    // Without the window's own timer, the other one must do all its work.
    // Windows of earlier runs share the procedure and its hooks: they go first.
    std::vector<HWND> earlier;
    EnumThreadWindows(GetCurrentThreadId(), collect_run_window, reinterpret_cast<LPARAM>(&earlier));
    for (HWND old : earlier)
        destroy_after_run(old);
    window_run w;
    HWND wnd = nullptr;
    int hook_calls = 0;
    int pool_timer_calls = 0;
    std::vector<UINT_PTR> ids;
    task_pool::timer* pool_timer = nullptr;
    w.on_create = [&](HWND h, const std::wstring&, const std::filesystem::path&,
                      const std::filesystem::path&) {
        wnd = h;
        KillTimer(h, com_win::timer_id);
        SetTimer(h, 7, 10, nullptr);
        pool_timer =
            task_pool::set_interval(1, nullptr, [&](task_pool::timer*, void*) { ++pool_timer_calls; });
        return true;
    };
    w.on_message = [&](int msg, unsigned wparam, long, bool&) {
        if (msg == WM_TIMER)
            ids.push_back(wparam);
        return 0;
    };
    w.on_timer = [&] {
        if (++hook_calls == 20)
            PostQuitMessage(0);
    };
    // The run's own watchdog needs the tick: this one does not.
    const UINT_PTR watchdog = SetTimer(nullptr, 0, 10000, end_stuck_loop);
    EXPECT_EQ(w.run(), 0);
    // Killed right after the run, so it cannot end a later test's loop with 99.
    KillTimer(nullptr, watchdog);
    EXPECT_EQ(hook_calls, 20);
    EXPECT_GT(pool_timer_calls, 0) << "the other timer ticks the pool";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), UINT_PTR{7}), static_cast<std::ptrdiff_t>(ids.size()));
    pool_timer->cancelled = true;
    destroy_after_run(wnd);
}

}  // namespace
