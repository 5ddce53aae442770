/*
 * Drives the launcher's window hooks (on_message, on_timer, on_close) and the loader's
 * request_close against a shell::loader installed in launcher::state(). The connector here only
 * counts exit notifications and command polls. A run's end shows up as a WM_QUIT in the thread's
 * queue. The fixture therefore drains that message before and after each test and clears the
 * installed loader, so every test starts without one. install() builds each loader on a fresh
 * layered popup from given shell INI text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "connectors/ihost_connector.h"
#include "foundation/ini_parser.h"
#include "launcher/app.h"
#include "launcher/loader.h"
#include "server_config/svr_cfgs.h"
#include "shell/loader_ui.h"
#include "tests/unit/support/temp_folder.h"

namespace {

// Counts notify_game_exit and poll_game_cmds, so tests can check that a run ends only once and
// that every timer tick polls.
struct counting_connector : ihost_connector {
    int notified = 0;
    int polled = 0;
    std::string platform() override { return "p"; }
    std::string build_game_url(const std::filesystem::path&) override { return {}; }
    bool launch_game(const std::wstring&, const std::wstring&, int, HWND*) override { return true; }
    void notify_game_exit() override { ++notified; }
    void poll_game_cmds() override { ++polled; }
};

// Removes a pending WM_QUIT; true when there was one.
bool take_quit()
{
    MSG m;
    // Filtering on WM_QUIT alone leaves any other queued message in place.
    return PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

HWND make_window()
{
    // Serves both as the loader's main window and as a game window whose destruction the timer
    // hook must notice.
    return CreateWindowExW(WS_EX_LAYERED, L"STATIC", L"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

class Hooks : public testing::Test {
protected:
    void SetUp() override { take_quit(); }
    void TearDown() override
    {
        launcher::state().loader.reset();
        take_quit();
        if (wnd)
            DestroyWindow(wnd);
    }

    // Destroys the previous window and replaces the connector, so one test can install several
    // loaders in turn; keep_running is passed straight to the loader.
    std::shared_ptr<shell::loader> install(const std::string& shell_ini, bool keep_running = false)
    {
        auto cfgs = std::make_shared<svr_cfgs>();
        cfgs->shell_ini = ini_parser::from_text(shell_ini);
        connector = std::make_shared<counting_connector>();
        if (wnd)
            DestroyWindow(wnd);
        wnd = make_window();
        auto l = std::make_shared<shell::loader>(wnd, dir.path(), L"", connector, "ruzevod.exe", cfgs,
                                                 keep_running, nullptr, nullptr);
        launcher::state().loader = l;
        return l;
    }

    test_support::temp_folder dir;
    std::shared_ptr<counting_connector> connector;
    HWND wnd = nullptr;
};

TEST_F(Hooks, WithoutLoaderNothingHappensAndCloseIsRefused)
{
    bool handled = false;
    EXPECT_EQ(launcher::on_message(WM_NCHITTEST, 0, 0, handled), 0);
    EXPECT_FALSE(handled);
    launcher::on_timer();
    EXPECT_FALSE(launcher::on_close());
    EXPECT_FALSE(take_quit());
}

TEST_F(Hooks, CloseFollowsShellCloseType)
{
    // Only the exact lower-case "unable" and "prompt" refuse a close before launch. Other
    // spellings, empty or unknown types close at once, and once may_close is set every type allows
    // the close.
    struct {
        const char* type;
        bool closes_before_launch;
    } const cases[] = {
        {"unable", false}, {"prompt", false}, {"Unable", true}, {"PROMPT", true}, {"", true}, {"other", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto l = install(std::string("[shell]\nshell_close_type=") + c.type + "\n");
        EXPECT_EQ(launcher::on_close(), c.closes_before_launch);
        l->may_close = true;
        EXPECT_TRUE(launcher::on_close());
    }
}

TEST_F(Hooks, VanishedGameWindowEndsTheRunOnce)
{
    auto l = install("");
    // Every tick polls, with or without a game window, so the four ticks below end with polled at
    // 4.
    launcher::on_timer();
    EXPECT_EQ(connector->polled, 1);
    EXPECT_FALSE(take_quit());

    l->game_wnd = make_window();
    launcher::on_timer();
    EXPECT_EQ(connector->notified, 0);
    DestroyWindow(l->game_wnd);
    // With the watched window destroyed, the tick clears game_wnd, sets closing, notifies once and
    // posts WM_QUIT. The next tick sees closing and does none of these again.
    launcher::on_timer();
    EXPECT_EQ(l->game_wnd, nullptr);
    EXPECT_TRUE(l->closing);
    EXPECT_EQ(connector->notified, 1);
    EXPECT_TRUE(take_quit());
    launcher::on_timer();
    EXPECT_EQ(connector->notified, 1);
    EXPECT_FALSE(take_quit());
    EXPECT_EQ(connector->polled, 4);
}

TEST_F(Hooks, KeepRunningForgetsTheVanishedWindow)
{
    // With keep_running, a vanished game window is only forgotten: nothing closes, notifies or
    // quits.
    auto l = install("", true);
    l->game_wnd = make_window();
    DestroyWindow(l->game_wnd);
    launcher::on_timer();
    EXPECT_EQ(l->game_wnd, nullptr);
    EXPECT_FALSE(l->closing);
    EXPECT_EQ(connector->notified, 0);
    EXPECT_FALSE(take_quit());
}

TEST_F(Hooks, CloseRequestsEndTheRunOnce)
{
    auto l = install("");
    ShowWindow(wnd, SW_SHOWNA);
    // The first request hides the main window, notifies and posts WM_QUIT. A second request on the
    // already closing loader does neither.
    l->request_close();
    EXPECT_TRUE(l->closing);
    EXPECT_FALSE(IsWindowVisible(wnd)) << "hidden before the loop ends";
    EXPECT_EQ(connector->notified, 1);
    EXPECT_TRUE(take_quit());
    l->request_close();
    EXPECT_EQ(connector->notified, 1);
    EXPECT_FALSE(take_quit());

    auto k = install("", true);
    k->request_close();
    EXPECT_EQ(connector->notified, 1);
    EXPECT_FALSE(take_quit());
}

TEST_F(Hooks, MessagesGoToTheLoadingWindowOnceItExists)
{
    auto l = install("");
    const auto skin = dir.path() / L"s.json";
    // The skin's one element covers the top 30 pixels with nc-hit 2. The point 10 pixels in from
    // the window's corner falls inside it, so once ui is set the hit test returns HTCAPTION.
    std::ofstream(skin, std::ios::binary)
        << R"({"fixed": {"win-style": "fixed", "win-size": {"w": 200, "h": 100},
        "elems": [{"nc-hit": 2, "rect": {"x": 0, "y": 0, "w": 200, "h": 30}}]}})";
    bool handled = false;
    RECT r;
    GetWindowRect(wnd, &r);
    const long inside = MAKELONG(r.left + 10, r.top + 10);
    // Without a loading window the hook returns 0 and leaves handled false, so default processing
    // applies.
    EXPECT_EQ(launcher::on_message(WM_NCHITTEST, 0, inside, handled), 0);
    EXPECT_FALSE(handled) << "no loading window yet";

    l->ui = std::make_shared<loader_ui>(wnd, skin, dir.path() / L"none", "", Gdiplus::Color(0));
    EXPECT_EQ(launcher::on_message(WM_NCHITTEST, 0, inside, handled), HTCAPTION);
    EXPECT_TRUE(handled);
}

}  // namespace
