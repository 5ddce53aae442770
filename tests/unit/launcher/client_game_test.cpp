// The launch of a client game from its executable (shared by the hall, box and
// Steam connectors) and the launcher's watch over the started process: the
// command line, refusals, the late maximise, and games that start without a
// window or with a splash window.

#include "connectors/game_process.h"
#include "connectors/ihost_connector.h"
#include "foundation/json11.h"
#include "foundation/task_pool.h"
#include "launcher/app.h"
#include "launcher/game_watch.h"
#include "launcher/loader.h"
#include "server_config/svr_cfgs.h"
#include "tests/unit/support/child_process.h"
#include "tests/unit/support/temp_folder.h"
#include "tests/unit/support/tick_until.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/win_handle.h"

namespace fs = std::filesystem;

namespace {

using test_support::exe_dir;
using test_support::json_lines;

// The fake game is built next to the test executable.
fs::path fake_game()
{
    return exe_dir() / L"fake_game.exe";
}

// Ticks the task pool and pumps until done() or timeout_ms.
bool run_until(const std::function<bool()>& done, DWORD timeout_ms)
{
    return test_support::tick_until(done, std::chrono::milliseconds(timeout_ms));
}

// Class names longer than 63 characters are cut short by the 64-wide buffer.
std::wstring class_of(HWND wnd)
{
    wchar_t cls[64] = {};
    GetClassNameW(wnd, cls, 64);
    return cls;
}

// Removes a pending WM_QUIT from this thread's queue and reports whether there was one. SetUp and
// TearDown use it to stop a quit leaking between tests; the timer test uses it to see when the run
// ends.
bool take_quit()
{
    MSG m;
    return PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

// A started fake game with its record and script in a folder of its own;
// ended (bounded) with the test.
class started_game {
public:
    explicit started_game(const std::string& extra_args, const std::string& script = "")
    {
        // The script is written even when empty, so the fake game always finds the file its
        // command names.
        std::ofstream(dir.path() / "script.txt", std::ios::binary) << script;
        // extra_args is widened byte by byte, so only ASCII arguments come through unchanged.
        cmd = L"plat_params=%7B%7D&fake_record=" + (dir.path() / "record.jsonl").wstring() +
              L"&fake_script=" + (dir.path() / "script.txt").wstring() +
              std::wstring(extra_args.begin(), extra_args.end());
        // launch returns the first window through wnd. take_started then hands the started process
        // to this object.
        ok = client_game::launch(fake_game().wstring(), cmd, &wnd);
        game = client_game::take_started();
    }
    ~started_game()
    {
        // Cleanup first asks the game's window to close. If the process is still alive after 10 s,
        // it is terminated with exit code 99.
        if (game && game->running()) {
            if (HWND w = game->find_window())
                PostMessageW(w, WM_CLOSE, 0, 0);
            if (WaitForSingleObject(game->handle(), 10000) == WAIT_TIMEOUT)
                TerminateProcess(game->handle(), 99);
        }
    }
    std::vector<json11::Json> events() const { return json_lines(dir.path() / "record.jsonl"); }

    test_support::temp_folder dir;
    std::wstring cmd;
    bool ok = false;
    HWND wnd = nullptr;
    std::shared_ptr<client_game::game_process> game;
};

class ClientGame : public testing::Test {
protected:
    void SetUp() override
    {
        task_pool::attach();
        take_quit();
    }
    void TearDown() override
    {
        // Timers left by a launch must not fire into the next test.
        task_pool::registry::instance().timers.clear();
        task_pool::release();
        take_quit();
    }
};

}  // namespace

TEST_F(ClientGame, StartsTheExecutableWithTheCommandAsItsWholeCommandLine)
{
    started_game g("");
    ASSERT_TRUE(g.ok);
    ASSERT_TRUE(g.game);
    EXPECT_TRUE(g.game->running());
    ASSERT_NE(g.wnd, nullptr);
    EXPECT_TRUE(g.game->owns(g.wnd));
    EXPECT_EQ(g.game->find_window(), g.wnd);
    // A second take_started after the constructor's call returns nothing.
    EXPECT_FALSE(client_game::take_started()) << "handed over once";

    const auto events = g.events();
    ASSERT_FALSE(events.empty());
    std::string cmd_utf8;
    for (wchar_t c : g.cmd)
        cmd_utf8 += static_cast<char>(c);  // ASCII here
    // The first recorded event holds the fake game's own command line. It must equal cmd exactly,
    // with the executable path kept out of it.
    EXPECT_EQ(events[0]["cmdline"].string_value(), cmd_utf8) << "the executable comes apart from the command";
    EXPECT_TRUE(IsWindowVisible(g.wnd));
}

TEST_F(ClientGame, WhatIsNotAProgramIsRefusedAndNothingIsKept)
{
    test_support::temp_folder tmp;
    fs::create_directories(tmp.path() / "res" / "game");
    struct {
        const char* name;
        std::wstring exe;
        DWORD error;
    } const cases[] = {
        {"a folder (pkg_path naming the game's folder)", (tmp.path() / "res" / "game").wstring(),
         ERROR_DIRECTORY},
        {"res itself (empty pkg_path)", (tmp.path() / "res").wstring(), ERROR_DIRECTORY},
        {"a missing file", (tmp.path() / "res" / "game" / "missing.exe").wstring(), ERROR_FILE_NOT_FOUND},
        {"no path", L"", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // wnd starts non-null so the test can see that a refused launch sets it to nullptr.
        HWND wnd = reinterpret_cast<HWND>(1);
        SetLastError(0);
        EXPECT_FALSE(client_game::launch(c.exe, L"plat_params=x", &wnd));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(wnd, nullptr);
        EXPECT_FALSE(client_game::take_started());
        // A refused launch must not register a maximise timer on this thread.
        EXPECT_TRUE(task_pool::registry::instance().timers[GetCurrentThreadId()].empty()) << "no maximise";
    }
}

TEST_F(ClientGame, WindowIsMaximisedAboutTwoSecondsAfterTheStart)
{
    const DWORD start = GetTickCount();
    started_game g("");
    ASSERT_TRUE(g.ok);
    ASSERT_NE(g.wnd, nullptr);
    // For the first 1200 ms the window must not yet be maximised; then up to 6000 ms more are
    // allowed.
    EXPECT_FALSE(run_until([&] { return IsZoomed(g.wnd) != FALSE; }, 1200)) << "not before its time";
    ASSERT_TRUE(run_until([&] { return IsZoomed(g.wnd) != FALSE; }, 6000));
    // The 100 ms allowance covers the coarse resolution of GetTickCount.
    EXPECT_GE(GetTickCount() - start, static_cast<DWORD>(client_game::maximize_delay_ms - 100));
}

TEST_F(ClientGame, SplashThatClosedGivesTheMaximiseToTheGamesWindow)
{
    started_game g("&fake_window=splash:500");
    ASSERT_TRUE(g.ok);
    ASSERT_NE(g.wnd, nullptr);
    // With a splash the launch returns the splash window. The game's own window, found later
    // through the process, must be the one maximised.
    EXPECT_EQ(class_of(g.wnd), L"fake_game_splash");
    HWND main = nullptr;
    ASSERT_TRUE(run_until(
        [&] {
            main = g.game->find_window();
            return main && class_of(main) == L"fake_game_wnd" && IsZoomed(main);
        },
        8000));
}

TEST(ClientGameMaximise, IsPostedAndOnlyToALiveWindowOfTheGame)
{
    // A window whose thread does not pump: a sent message would never return.
    std::atomic<HWND> hung{nullptr};
    const raii::unique_handle release_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE release = release_event.get();
    // The owning thread creates the window and then blocks on the event without pumping messages,
    // so a message sent to the window would wait until release.
    std::thread owner([&] {
        hung = CreateWindowExW(0, L"STATIC", L"hung", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        WaitForSingleObject(release, 20000);
        DestroyWindow(hung);
    });
    while (!hung)
        Sleep(5);
    const DWORD self = GetCurrentProcessId();

    const DWORD before = GetTickCount();
    EXPECT_TRUE(client_game::post_maximize(hung, self));
    EXPECT_LT(GetTickCount() - before, 1000u) << "posted, not sent";
    // A process id other than this one's must be refused, even though the window is alive.
    EXPECT_FALSE(client_game::post_maximize(hung, self + 4)) << "a window of another process";
    EXPECT_FALSE(client_game::post_maximize(nullptr, self));
    SetEvent(release);
    owner.join();
    // After DestroyWindow the handle no longer names a live window.
    EXPECT_FALSE(client_game::post_maximize(hung, self)) << "a window that is gone";
}

TEST_F(ClientGame, WatchFollowsTheProcessNotJustTheFirstWindow)
{
    struct {
        const char* name;
        std::string args;
        std::string script;
        bool first_window;        // a window came back from the launch
        bool window_found_later;  // the watch found the game's window after the start
    } const cases[] = {
        {"no window at all", "&fake_window=none", "sleep 3000\nexit\n", false, false},
        {"a splash, then the game's window", "&fake_window=splash:300", "sleep 4000\nexit\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DWORD start = GetTickCount();
        started_game g(c.args, c.script);
        ASSERT_TRUE(g.ok) << "a start without a window is still a start";
        ASSERT_TRUE(g.game);
        EXPECT_EQ(g.wnd != nullptr, c.first_window);

        shell::game_watch watch(g.game);
        HWND wnd = g.wnd;
        bool changed = false;
        shell::game_state state = shell::game_state::running;
        ASSERT_TRUE(run_until(
            [&] {
                // step is given the current window by reference. On window_changed it has replaced
                // wnd with the game's window; by ended it has cleared wnd to nullptr.
                state = watch.step(wnd, static_cast<std::int64_t>(GetTickCount()));
                if (state == shell::game_state::window_changed) {
                    changed = true;
                    EXPECT_EQ(class_of(wnd), L"fake_game_wnd");
                }
                return state == shell::game_state::ended;
            },
            20000));
        // Each script sleeps at least 3000 ms before exiting, so ended must not arrive before
        // about 2800 ms.
        EXPECT_GE(GetTickCount() - start, 2800u) << "not before the process ended";
        EXPECT_FALSE(g.game->running());
        EXPECT_EQ(changed, c.window_found_later);
        EXPECT_EQ(wnd, nullptr);
    }
}

namespace {

// Records each parent window set by the loader and counts game-exit notifications, so the test can
// check what on_timer did.
struct recording_connector : ihost_connector {
    int notified = 0;
    std::vector<HWND> parents;
    std::string platform() override { return "p"; }
    std::string build_game_url(const fs::path&) override { return {}; }
    bool launch_game(const std::wstring&, const std::wstring&, int, HWND*) override { return true; }
    void set_parent_wnd(HWND wnd) override { parents.push_back(wnd); }
    void notify_game_exit() override { ++notified; }
};

}  // namespace

TEST_F(ClientGame, TimerHookEndsTheRunWhenTheProcessEndsNotWhenTheSplashCloses)
{
    test_support::temp_folder dir;
    auto connector = std::make_shared<recording_connector>();
    HWND main = CreateWindowExW(0, L"STATIC", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    auto l = std::make_shared<shell::loader>(main, dir.path(), L"", connector, "ruzevod.exe",
                                             std::make_shared<svr_cfgs>(), false, nullptr, nullptr);
    // launcher::on_timer acts on the loader held in the launcher's shared state, so it is
    // installed there for this test.
    launcher::state().loader = l;

    started_game g("&fake_window=splash:300", "sleep 4000\nexit\n");
    ASSERT_TRUE(g.ok);
    l->game_wnd = g.wnd;
    // The watch starts from the splash window that the launch returned.
    l->watch = std::make_shared<shell::game_watch>(g.game);

    // The splash goes, the game's window comes and becomes the parent.
    bool quit = false;
    ASSERT_TRUE(run_until(
        [&] {
            launcher::on_timer();
            quit = quit || take_quit();
            // The loop stops once a parent has been set, or early if the process has already
            // ended.
            return !connector->parents.empty() || !g.game->running();
        },
        20000));
    EXPECT_FALSE(quit) << "the closed splash did not end the run";
    ASSERT_EQ(connector->parents.size(), 1u);
    EXPECT_EQ(class_of(connector->parents[0]), L"fake_game_wnd");
    EXPECT_EQ(l->game_wnd, connector->parents[0]);
    EXPECT_EQ(connector->notified, 0);

    // The run ends with the process.
    ASSERT_TRUE(run_until(
        [&] {
            launcher::on_timer();
            // The assignment records the quit, and the loop ends as soon as one is posted.
            return (quit = take_quit());
        },
        20000));
    EXPECT_FALSE(g.game->running());
    EXPECT_TRUE(l->closing);
    EXPECT_FALSE(l->watch);
    EXPECT_EQ(connector->notified, 1);
    // One more tick after the run has ended must post no second quit and send no second
    // notification.
    launcher::on_timer();
    EXPECT_FALSE(take_quit()) << "once";
    EXPECT_EQ(connector->notified, 1);

    // The shared loader is released before its main window is destroyed.
    launcher::state().loader.reset();
    DestroyWindow(main);
}
