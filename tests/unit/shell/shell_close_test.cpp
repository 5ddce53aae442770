/*
 * Tests how a shell window closes. A table-driven test crosses close modes, plugin kinds and
 * prompt answers against both the tabbed and the plain layout. Parameterised tests then close tabs
 * by their buttons, by a system WM_CLOSE and by the page itself, under both "sync" and "later"
 * close reporting. Each test builds a shell_run, drives it with synthesized mouse messages or
 * direct calls, pumps the thread's messages, and checks the outcome through window liveness, the
 * library's JSON trace, a message_spy and a shared log file. Log counts and quit counts are
 * process-wide, so tests compare differences against a baseline taken beforehand.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "foundation/log.h"
#include "shell/browser_dll_api.h"
#include "shell/shell_ui.h"
#include "shell/shell_wnd.h"
#include "shell/shells_mgr.h"
#include "shell_fixture.h"
#include "ui/win_ui_mgr.h"
#include "ui/win_ui_tabs.h"

namespace {

using shell_test::events;
using shell_test::pump;
using shell_test::pump_until;
using shell_test::shell_run;

const std::filesystem::path& log_file()
{
    // The function-local static runs the lambda once per process, so log_init is called exactly
    // once however many tests call log_file; the process id in the name keeps parallel test
    // processes from sharing one log.
    static const std::filesystem::path file = [] {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        auto p =
            std::filesystem::path(tmp) / (L"shell_tests_" + std::to_wstring(GetCurrentProcessId()) + L".log");
        log_init(p);
        return p;
    }();
    return file;
}

int log_count(const std::string& line)
{
    std::ifstream in(log_file(), std::ios::binary);
    // Reads the whole log each call; an unopened file gives empty text and a count of 0.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int n = 0;
    // The next search starts one byte after each hit, so overlapping hits count: "aa" in "aaa"
    // counts 2.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

HWND plugin_of(const shell_run& run)
{
    // Takes the last "plugin" event of the cef trace; the handle was stored as a JSON number and
    // goes back through uintptr_t. With no such event the result is null.
    const auto ev = events(run.dir.trace(), "plugin");
    if (ev.empty())
        return nullptr;
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(ev.back()["plugin"].number_value()));
}

// Presses and releases the left button over an element of a shell window.
void click(HWND wnd, ui::win_ui_elem* e)
{
    ASSERT_NE(e, nullptr);
    // Aims at the centre of the element's layout box, e.g. x 64, w 32 gives x 80; the mouse move
    // comes first so the element is under the cursor before the press.
    const LPARAM at = MAKELPARAM(e->layout.x + e->layout.w / 2, e->layout.y + e->layout.h / 2);
    SendMessageW(wnd, WM_MOUSEMOVE, 0, at);
    SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(wnd, WM_LBUTTONUP, 0, at);
}

std::vector<HWND> tab_browsers(shell::shell_wnd* s)
{
    return s->ui->browsers();
}

TEST(ShellClose, RequestCloseByModePluginAndAnswer)
{
    // Initialises logging before any shell exists, so the shell's "send msg" lines land in the
    // file log_count reads.
    log_file();
    struct row {
        const char* mode;
        const char* plugin;  // "" none, "bare" without a child, "child" with one
        int answer;
        bool closes;
        bool asks;
        bool posts;
    };
    // The rows show that with no mode the shell closes at once whatever the plugin. "unable" with
    // a bare plugin does nothing, and "prompt" asks only for a bare plugin. With a child plugin,
    // both modes forward WM_USER_CLOSE instead of closing or asking.
    const row rows[] = {
        {"", "child", IDNO, true, false, false},        {"", "bare", IDNO, true, false, false},
        {"unable", "", IDNO, true, false, false},       {"unable", "bare", IDYES, false, false, false},
        {"unable", "child", IDYES, false, false, true}, {"prompt", "", IDNO, true, false, false},
        {"prompt", "bare", IDYES, true, true, false},   {"prompt", "bare", IDNO, false, true, false},
        {"prompt", "child", IDYES, false, false, true},
    };
    for (const bool with_tabs : {true, false}) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(with_tabs ? "tabs" : "no tabs") + " mode=" + r.mode +
                         " plugin=" + r.plugin + " answer=" + (r.answer == IDYES ? "yes" : "no"));
            shell_run run(std::string("[shell]\nshell_type=") + (with_tabs ? "normal-tabs" : "normal") +
                              "\nshell_close_type=" + r.mode + "\n",
                          std::string("http://main/?plugin=") + r.plugin);
            ASSERT_NE(run.main, nullptr);
            const HWND page = run.hosts().at(0);
            const HWND shell_wnd = run.main->hwnd;
            std::vector<std::wstring> asked;
            // Replaces the real message box; in the tabbed layout the dialog must be owned by the
            // page, otherwise by the shell window.
            run.main->ui->ask = [&](HWND owner, const std::wstring& text, const std::wstring& caption) {
                EXPECT_EQ(owner, with_tabs ? page : shell_wnd);
                asked.push_back(caption + L"|" + text);
                return r.answer;
            };
            // Baseline, because the log file keeps growing across every row and test of the
            // process.
            const int logged = log_count("send msg browser::WM_USER_CLOSE");
            // Created before request_close so a WM_USER_CLOSE retrieved during the pump below is
            // recorded.
            shell_test::message_spy spy(browser::WM_USER_CLOSE);

            const HWND target = with_tabs ? page : shell_wnd;
            run.main->ui->request_close(target);
            pump(150);

            EXPECT_EQ(!IsWindow(target), r.closes);
            EXPECT_EQ(!IsWindow(shell_wnd), r.closes) << "the only page closing takes its shell along";
            ASSERT_EQ(asked.size(), r.asks ? 1u : 0u);
            if (r.asks) {
                EXPECT_EQ(asked[0], L"关闭游戏|是否关闭游戏窗口？");
            }
            const auto seen = spy.seen();
            ASSERT_EQ(seen.size(), r.posts ? 1u : 0u);
            if (r.posts) {
                // A forwarded close goes to the plugin window from the trace, with wParam 0 and
                // the closed window in lParam.
                EXPECT_EQ(seen[0].hwnd, plugin_of(run));
                EXPECT_EQ(seen[0].wParam, 0u);
                EXPECT_EQ(reinterpret_cast<HWND>(seen[0].lParam), target);
                EXPECT_EQ(events(run.dir.trace(), "user_close").size(), 1u);
            }
            EXPECT_EQ(log_count("send msg browser::WM_USER_CLOSE") - logged, r.posts ? 1 : 0);
        }
    }
}

class ShellCloseModes : public ::testing::TestWithParam<const char*> {};

TEST_P(ShellCloseModes, ClosingTabsKeepsASensibleSelection)
{
    // The parameter goes into every page's closecb query argument, so both reporting modes run the
    // same steps.
    const std::string cb = GetParam();
    // quit_messages is a process-wide count, so only the increase during this test is checked.
    const int quits = shell_test::quit_messages();
    shell_run run("[shell]\nshell_type=normal-tabs\n", "http://p/0?closecb=" + cb);
    ASSERT_NE(run.open("http://p/1?closecb=" + cb), nullptr);
    ASSERT_NE(run.open("http://p/2?closecb=" + cb), nullptr);
    const auto h = run.hosts();
    ASSERT_EQ(h.size(), 3u);
    shell::shell_ui& ui = *run.main->ui;
    ui::win_ui_tabs* strip = ui.tabs;
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->selected, 2);
    EXPECT_EQ(ui.current, h[2]);

    // The selected middle tab closes through its own button: the one before it is selected.
    strip->select(1);
    pump(30);
    EXPECT_EQ(ui.current, h[1]);
    // Taken before the click so liveness can still be checked after the tab is removed.
    ui::win_ui_elem* middle = strip->children()[1];
    click(run.main->hwnd, middle->find("press-close-btn"));
    // A close reported inside the click must not delete the tab under its own handler.
    EXPECT_TRUE(ui::win_ui_elem::is_live(middle));
    ASSERT_TRUE(pump_until([&] { return ui.tab_count() == 2; }));
    pump(30);
    EXPECT_FALSE(ui::win_ui_elem::is_live(middle)) << "a closed tab is deleted soon after";
    // Tabs stay in opening order minus the removed one: h[0], h[2].
    EXPECT_EQ(tab_browsers(run.main), (std::vector<HWND>{h[0], h[2]}));
    EXPECT_EQ(strip->selected, 0);
    EXPECT_EQ(ui.selected, 0);
    EXPECT_EQ(ui.current, h[0]);
    EXPECT_FALSE(IsWindow(h[1]));

    // The selected first tab: the new first is selected.
    click(run.main->hwnd, strip->children()[0]->find("press-close-btn"));
    ASSERT_TRUE(pump_until([&] { return ui.tab_count() == 1; }));
    pump(30);
    EXPECT_EQ(strip->selected, 0);
    EXPECT_EQ(ui.current, h[2]);

    // The only tab: the shell goes, and with no tab left anywhere the run ends.
    const HWND shell_hwnd = run.main->hwnd;
    click(shell_hwnd, strip->children()[0]->find("press-close-btn"));
    ASSERT_TRUE(pump_until([&] { return !IsWindow(shell_hwnd); }));
    EXPECT_EQ(run.mgr->total_tab_count(), 0);
    pump(30);
    // pump counts WM_QUIT instead of leaving, so exactly one quit is expected once the last tab is
    // gone.
    EXPECT_EQ(shell_test::quit_messages() - quits, 1);
}

TEST_P(ShellCloseModes, CloseAllTabsClosesEveryTab)
{
    const std::string cb = GetParam();
    const int quits = shell_test::quit_messages();
    shell_run run("[shell]\nshell_type=normal-tabs\n", "http://p/0?closecb=" + cb);
    for (int i = 1; i < 4; ++i)
        ASSERT_NE(run.open("http://p/" + std::to_string(i) + "?closecb=" + cb), nullptr);
    const auto h = run.hosts();
    ASSERT_EQ(h.size(), 4u);
    const HWND shell_hwnd = run.main->hwnd;
    // An unapproved WM_CLOSE (the system's close) closes the tabs one by one.
    PostMessageW(shell_hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(pump_until([&] { return !IsWindow(shell_hwnd); }));
    for (HWND w : h)
        EXPECT_FALSE(IsWindow(w));
    // One on_window_closed event per page, four in all.
    EXPECT_EQ(events(run.dir.trace(), "on_window_closed").size(), 4u);
    pump(30);
    EXPECT_EQ(shell_test::quit_messages() - quits, 1);
}

TEST_P(ShellCloseModes, APageThatClosesItselfLeavesItsTab)
{
    const std::string cb = GetParam();
    shell_run run("[shell]\nshell_type=normal-tabs\n", "http://p/0?closecb=" + cb);
    const HWND first = run.hosts().at(0);
    // This page's URL carries close=100; the test then waits for its host to vanish while the
    // shell stays.
    const HWND second = run.open("http://p/1?close=100&closecb=" + cb);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(run.main->ui->current, second);
    ASSERT_TRUE(pump_until([&] { return !IsWindow(second); }));
    pump(30);
    EXPECT_EQ(run.main->ui->browsers(), std::vector<HWND>{first});
    EXPECT_EQ(run.main->ui->current, first);
    EXPECT_TRUE(IsWindow(run.main->hwnd));
}

// Each parameterised test runs once with "sync" and once with "later".
INSTANTIATE_TEST_SUITE_P(Report, ShellCloseModes, ::testing::Values("sync", "later"));

TEST(ShellClose, TwoClicksWithinASecondCloseOnce)
{
    shell_run run("[shell]\nshell_type=normal-tabs\nshell_close_type=prompt\n", "http://main/?plugin=bare");
    int asks = 0;
    run.main->ui->ask = [&](HWND, const std::wstring&, const std::wstring&) {
        ++asks;
        return IDNO;
    };
    ui::win_ui_elem* close = run.main->ui->ui_mgr->find("close-btn");
    // Zeroing next_close_time lets the first click through at once; the second click follows
    // immediately and is ignored, so the prompt appears once and IDNO keeps the window.
    run.main->ui->next_close_time = 0;
    click(run.main->hwnd, close);
    click(run.main->hwnd, close);
    EXPECT_EQ(asks, 1);
    EXPECT_TRUE(IsWindow(run.main->hwnd));
}

TEST(ShellClose, MinimumSizeAndZoomButtons)
{
    shell_run run("[shell]\nshell_type=normal\n", "http://main/");
    MINMAXINFO mmi{};
    SendMessageW(run.main->hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    EXPECT_EQ(mmi.ptMinTrackSize.x, 500);
    EXPECT_EQ(mmi.ptMinTrackSize.y, 350);

    auto* mgr = run.main->ui->ui_mgr.get();
    // Restored first so the zoom buttons start from a known state; max-btn and restore-btn share
    // one rectangle in the skin, and only one is visible at a time.
    ShowWindow(run.main->hwnd, SW_RESTORE);
    pump(30);
    EXPECT_FALSE(IsZoomed(run.main->hwnd));
    EXPECT_TRUE(mgr->find("max-btn")->visible);
    EXPECT_FALSE(mgr->find("restore-btn")->visible);
    click(run.main->hwnd, mgr->find("max-btn"));
    pump(30);
    EXPECT_TRUE(IsZoomed(run.main->hwnd));
    EXPECT_FALSE(mgr->find("max-btn")->visible);
    EXPECT_TRUE(mgr->find("restore-btn")->visible);
}

}  // namespace
