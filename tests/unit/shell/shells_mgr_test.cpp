/*
 * Starts the shell manager through shell_run fixtures and checks the windows, registry entries,
 * tabs and JSON traces it leaves behind. Each fixture gets a config text and a start address whose
 * query parameters ask the library under test for titles, icons, new windows or late close
 * reports. The tests cover how shell_type splits browsers between the main window and one popup
 * tab window, and how host windows are styled for each game flavour. They also cover how game
 * pages are handed to the connector and reported closed once, hidden starts, and the reuse of
 * registered classes. Tests that need fresh window classes call reset() on the single manager
 * instance first.
 */
#include <gtest/gtest.h>

#include "connectors/ihost_connector.h"
#include "foundation/device_info.h"
#include "foundation/task_pool.h"
#include "server_config/svr_cfgs.h"
#include "shell/browser_dll_api.h"
#include "shell/shell_rules.h"
#include "shell/shell_ui.h"
#include "shell/shell_wnd.h"
#include "shell/shells_mgr.h"
#include "shell_fixture.h"
#include "tests/unit/icon_file.h"
#include "ui/win_ui_image.h"
#include "ui/win_ui_mgr.h"
#include "ui/win_ui_tabs.h"
#include "ui/win_ui_text.h"

namespace {

using shell_test::events;
using shell_test::pump;
using shell_test::pump_until;
using shell_test::shell_run;

// The shell window that holds a browser window, as the window tree says.
HWND container_of(HWND host)
{
    // A host that is not a child window reports its shell as owner; a child host has no owner, so
    // its parent is the shell.
    if (HWND owner = GetWindow(host, GW_OWNER))
        return owner;
    return GetAncestor(host, GA_PARENT);
}

std::wstring text_of(ui::win_ui_elem* e)
{
    // Anything that is not a text element, null included, gives a marker that no expected title
    // matches.
    auto* t = dynamic_cast<ui::win_ui_text*>(e);
    return t ? t->text : L"<none>";
}

TEST(ShellsMgr, ShellTypeByNumberOfBrowserWindows)
{
    // Expected outcome for one shell_type opened with a given number of browser windows.
    struct row {
        const char* shell_type;
        int browsers;
        size_t shells;  // live shell windows
        bool main_zoomed;
        int main_tabs;        // tab_count of the main window
        int tab_window_tabs;  // -1: no tab window
    };
    // "normal-tabs" keeps every browser in the main window's tabs. "normal", "fixed" and the empty
    // type put the first browser in the main window and the rest in a single tab window, so 3
    // browsers give 2 shells: main with 1 tab, tab window with 2. "Fixed" with a capital ends up
    // zoomed like "normal", while "fixed" does not.
    const row rows[] = {
        {"normal-tabs", 1, 1, true, 1, -1}, {"normal-tabs", 3, 1, true, 3, -1}, {"normal", 1, 1, true, 1, -1},
        {"normal", 2, 2, true, 1, 1},       {"normal", 3, 2, true, 1, 2},       {"", 2, 2, true, 1, 1},
        {"Fixed", 3, 2, true, 1, 2},        {"fixed", 1, 1, false, 1, -1},      {"fixed", 3, 2, false, 1, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("shell_type=\"") + r.shell_type +
                     "\" browsers=" + std::to_string(r.browsers));
        shell_run run(std::string("[shell]\nshell_type=") + r.shell_type + "\n", "http://main/?title=main");
        ASSERT_NE(run.main, nullptr);
        // Browsers after the first are opened one at a time; open returns the new host window, or
        // null on failure.
        for (int i = 1; i < r.browsers; ++i)
            ASSERT_NE(run.open("http://page/" + std::to_string(i)), nullptr);
        const auto hosts = run.hosts();
        ASSERT_EQ(hosts.size(), static_cast<size_t>(r.browsers));

        EXPECT_EQ(run.mgr->shells.size(), r.shells);
        EXPECT_EQ(IsZoomed(run.main->hwnd) != FALSE, r.main_zoomed);
        EXPECT_EQ(run.main->ui->tab_count(), r.main_tabs);
        shell::shell_wnd* tab_window = run.mgr->tab_window;
        // A tab window must exist exactly when the row expects a tab count of zero or more.
        ASSERT_EQ(tab_window != nullptr, r.tab_window_tabs >= 0);
        if (tab_window) {
            EXPECT_EQ(tab_window->ui->tab_count(), r.tab_window_tabs);
            EXPECT_TRUE(IsZoomed(tab_window->hwnd));
            EXPECT_EQ(tab_window->kind, shell::kind_normal_tabs);
            // Whatever the main window's type, the tab window is a zoomed popup of the tabbed
            // kind.
            EXPECT_TRUE(tab_window->popup);
        }
        // Every browser window sits in the shell that holds it.
        for (HWND h : hosts) {
            shell::shell_wnd* holder = run.mgr->find(h);
            ASSERT_NE(holder, nullptr);
            EXPECT_EQ(container_of(h), holder->hwnd);
            // When a tab window exists, only the first browser stays in the main window.
            EXPECT_EQ(holder, h == hosts[0] || !tab_window ? run.main : tab_window);
        }
        // The first page is the start address, and the shell bears the game's name.
        wchar_t title[64] = {};
        GetWindowTextW(run.main->hwnd, title, 64);
        // The page asked for the title "main", yet the shell's text is the configured name.
        EXPECT_EQ(std::wstring(title), L"测试游戏");
    }
}

TEST(ShellsMgr, HostWindowsFollowTheFlavourAndTheSystem)
{
    // Whether web hosts become child windows depends on the OS version, so the expectation is
    // computed the same way the manager computes it.
    const bool child = shell::uses_child_windows(true, utils::get_os_version());
    for (const char* game_type : {"", "web", "pc", "pc-ie"}) {
        SCOPED_TRACE(game_type);
        shell_run run(std::string("[game]\ngame_type=") + game_type + "\n[shell]\nshell_type=normal-tabs\n",
                      "http://main/");
        // The empty type and "web" count as web games and use the cef flavour; only "pc" and
        // "pc-ie" use the ie flavour.
        const bool web = std::string(game_type) != "pc" && std::string(game_type) != "pc-ie";
        EXPECT_EQ(run.mgr->web_game, web);
        const std::string flavour = web ? "cef" : "ie";
        // Exactly one flavour's library is initialised, and the other flavour writes no trace at
        // all.
        ASSERT_EQ(events(run.dir.trace(flavour), "browser_init").size(), 1u);
        EXPECT_TRUE(run.dir.trace(web ? "ie" : "cef").empty());
        const auto hosts = run.hosts(flavour);
        ASSERT_EQ(hosts.size(), 1u);
        const LONG_PTR style = GetWindowLongPtrW(hosts[0], GWL_STYLE);
        // Web hosts on systems that use child windows must be children. Every other host must be a
        // borderless, owned top-level window with no extended style, clipping its children.
        if (web && child) {
            EXPECT_TRUE(style & WS_CHILD);
        } else {
            EXPECT_FALSE(style & WS_CHILD);
            EXPECT_FALSE(style & WS_CAPTION);
            EXPECT_TRUE(style & WS_CLIPCHILDREN);
            EXPECT_EQ(GetWindowLongPtrW(hosts[0], GWL_EXSTYLE), 0);
            EXPECT_EQ(GetWindow(hosts[0], GW_OWNER), run.main->hwnd);
        }
        // The library reached the host window through the create parameter.
        EXPECT_EQ(events(run.dir.trace(flavour), "param_seen").size(), 1u);
    }
}

TEST(ShellsMgr, ShellWindowStyles)
{
    for (const char* type : {"fixed", "normal"}) {
        SCOPED_TRACE(type);
        shell_run run(std::string("[shell]\nshell_type=") + type + "\n", "http://main/");
        const LONG_PTR style = GetWindowLongPtrW(run.main->hwnd, GWL_STYLE);
        // Both shell types are layered windows.
        EXPECT_TRUE(GetWindowLongPtrW(run.main->hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
        if (std::string(type) == "fixed") {
            // "fixed" drops the caption but keeps the minimise box, and its UI clear value is
            // zero; "normal" uses the other value checked below.
            EXPECT_EQ(style & WS_CAPTION, 0);
            EXPECT_TRUE(style & WS_MINIMIZEBOX);
            EXPECT_EQ(run.main->ui->ui_mgr->clear.GetValue(), 0u);
        } else {
            EXPECT_EQ(run.main->ui->ui_mgr->clear.GetValue(), 0x01FFFFFFu);
        }
        wchar_t cls[64] = {};
        GetClassNameW(run.main->hwnd, cls, 64);
        // Both types share one registered window class.
        EXPECT_EQ(std::wstring(cls), L"ruzevod_parent_wnd");
    }
}

TEST(ShellsMgr, TitlesAndIconsReachTheirShell)
{
    // The percent-encoded UTF-8 title of the start page must arrive decoded in the main window's
    // title element.
    shell_run run("[shell]\nshell_type=normal\n", "http://main/?title=%E4%B8%BB%E9%A1%B5");
    HWND page = run.open("http://page/?title=Second+page");
    ASSERT_NE(page, nullptr);
    shell::shell_wnd* tabs = run.mgr->tab_window;
    ASSERT_NE(tabs, nullptr);
    // Wait until both pages have reported icons, then pump a little longer so the UI applies them.
    ASSERT_TRUE(pump_until([&] { return events(run.dir.trace(), "on_icon").size() >= 2; }));
    pump(20);

    // Without tabs the page title is the shell's title text.
    EXPECT_EQ(text_of(run.main->ui->ui_mgr->find("title")), L"主页");
    // The second page lives in the tab window, and its single tab carries the title in both its
    // normal and pressed states; the "+" in the query becomes a space.
    auto* strip = tabs->ui->tabs;
    ASSERT_NE(strip, nullptr);
    ui::win_ui_elem* tab = strip->children().at(0);
    EXPECT_EQ(text_of(tab->find("title")), L"Second page");
    EXPECT_EQ(text_of(tab->find("press-title")), L"Second page");
    for (const char* id : {"icon", "press-icon"}) {
        auto* img = dynamic_cast<ui::win_ui_image*>(tab->find(id));
        ASSERT_NE(img, nullptr);
        EXPECT_TRUE(img->bitmap) << id;
    }
}

TEST(ShellsMgr, MalformedIconsAreRefused)
{
    // With icon=bad the library reports icons the shell must reject; the test waits for four such
    // reports.
    shell_run run("[shell]\nshell_type=normal-tabs\n", "http://main/?icon=bad");
    ASSERT_TRUE(pump_until([&] { return events(run.dir.trace(), "on_icon").size() >= 4; }));
    ui::win_ui_elem* tab = run.main->ui->tabs->children().at(0);
    auto* img = dynamic_cast<ui::win_ui_image*>(tab->find("icon"));
    ASSERT_NE(img, nullptr);
    EXPECT_FALSE(img->bitmap);

    // Direct calls: sizes must be positive and bounded, data present.
    const std::vector<uint32_t> pixels(2000 * 2, 0xFF112233u);
    HWND b = run.hosts().at(0);
    // Each call breaks one rule: no data, zero width, negative height, and a width of 2000, which
    // is too large even though the buffer holds 2000x1.
    run.main->ui->set_icon(b, 16, 16, nullptr);
    run.main->ui->set_icon(b, 0, 16, reinterpret_cast<const char*>(pixels.data()));
    run.main->ui->set_icon(b, 16, -3, reinterpret_cast<const char*>(pixels.data()));
    run.main->ui->set_icon(b, 2000, 1, reinterpret_cast<const char*>(pixels.data()));
    EXPECT_FALSE(img->bitmap);
    // A valid 16x16 icon does set the bitmap, so the refusals above came from the checks and not
    // from the element.
    run.main->ui->set_icon(b, 16, 16, reinterpret_cast<const char*>(pixels.data()));
    EXPECT_TRUE(img->bitmap);
}

TEST(ShellsMgr, FaviconNamesAreUnique)
{
    // 50 calls must give 50 distinct names; the first name in set order must also end in ".ico".
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i)
        names.insert(shell::unique_favicon_name());
    EXPECT_EQ(names.size(), 50u);
    EXPECT_EQ(names.begin()->substr(names.begin()->size() - 4), ".ico");
}

// A connector that counts on_shell_exit calls, so tests can see how often the game's end is
// reported; its other members return fixed values.
class fake_connector : public ihost_connector {
public:
    std::string platform() override { return "test"; }
    std::string build_game_url(const std::filesystem::path&) override { return ""; }
    bool launch_game(const std::wstring&, const std::wstring&, int, HWND*) override { return true; }
    void on_shell_exit() override { ++shell_exits; }
    int shell_exits = 0;
};

TEST(ShellsMgr, FixedMainPassesTheGameOnAndHides)
{
    // The main page asks for the game; the filter matches, so the launcher
    // takes the request and the library reopens the page in the tab window.
    shell_run run("[shell]\nshell_type=fixed\njump_game_url=game.html\n",
                  "http://main/?open=http%3A%2F%2Fg%2Fgame.html%3Ftitle%3Dgame");
    // The second host is the game page, reopened in the tab window.
    ASSERT_TRUE(pump_until([&] { return run.hosts().size() == 2; }));
    const auto trace = run.dir.trace();
    ASSERT_EQ(events(trace, "on_new_window_done").size(), 1u);
    // handled=true means the launcher took the request.
    EXPECT_TRUE(events(trace, "on_new_window_done")[0]["handled"].bool_value());
    EXPECT_EQ(events(trace, "browser_window_open_ex").size(), 1u);
    ASSERT_NE(run.mgr->tab_window, nullptr);
    EXPECT_EQ(run.mgr->find(run.hosts()[1]), run.mgr->tab_window);
    // After handing the game on, the fixed main window is hidden, and no game window is recorded.
    EXPECT_FALSE(run.main->shown);
    EXPECT_FALSE(IsWindowVisible(run.main->hwnd));
    EXPECT_TRUE(run.mgr->game_windows.empty());

    // Closing the tab window brings the main window back.
    shell::shell_wnd* tabs = run.mgr->tab_window;
    // Closing the tab window destroys it; the manager then clears tab_window and shows the main
    // window again.
    SendMessageW(tabs->hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(pump_until([&] { return !IsWindow(tabs->hwnd); }));
    EXPECT_EQ(run.mgr->tab_window, nullptr);
    EXPECT_TRUE(run.main->shown);
    EXPECT_TRUE(IsWindowVisible(run.main->hwnd));
}

TEST(ShellsMgr, GameWindowsReportTheirCloseOnce)
{
    for (const char* handled : {"0", "1"}) {
        SCOPED_TRACE(std::string("handled on entry ") + handled);
        // Marked handled on entry the filter does not matter.
        const std::string filter = std::string(handled) == "1" ? "nomatch" : "game.html";
        shell_run run("[shell]\nshell_type=normal\njump_game_url=" + filter + "\n",
                      std::string("http://main/?handled=") + handled + "&open=http%3A%2F%2Fg%2Fgame.html");
        fake_connector connector;
        // Set before any pumping, so the new-window request already sees the connector.
        run.mgr->connector = &connector;
        ASSERT_TRUE(pump_until([&] { return !events(run.dir.trace(), "on_new_window_done").empty(); }));
        pump(50);
        HWND main_page = run.hosts().at(0);
        // The main page that asked for the game is recorded as the game window, not the page
        // opened for it.
        EXPECT_EQ(run.mgr->game_windows, std::set<HWND>{main_page});
        // The launcher never asks for the page to be opened explicitly.
        EXPECT_EQ(events(run.dir.trace(), "browser_window_open_ex").size(), 0u);
        // Left unhandled, the library opens the page itself (in the tab window).
        EXPECT_EQ(run.hosts().size(), std::string(handled) == "1" ? 1u : 2u);
        // A non-fixed main window stays.
        EXPECT_TRUE(IsWindowVisible(run.main->hwnd));

        // Closing the recorded page reports the game's end exactly once and drops it from
        // game_windows.
        SendMessageW(main_page, WM_CLOSE, 0, 0);
        ASSERT_TRUE(pump_until([&] { return !IsWindow(main_page); }));
        EXPECT_EQ(connector.shell_exits, 1);
        EXPECT_TRUE(run.mgr->game_windows.empty());
        // A second report for the same window changes nothing.
        run.mgr->dll->closed_cb(main_page, true);
        EXPECT_EQ(connector.shell_exits, 1);
        // The connector is local to this iteration, so the manager must not keep the pointer.
        run.mgr->connector = nullptr;
    }
}

TEST(ShellsMgr, CloseReportedAfterTheShellIsGoneStillEndsTheGame)
{
    // The library reports every close only once the page's window is gone,
    // from a later message: by then the shell window may be gone as well.
    struct row {
        const char* shell_type;
        // Four cases: both shell types, with the shell either closed or destroyed.
        bool destroy;  // the shell is destroyed outright instead of asked to close
    };
    for (const row& r :
         {row{"normal", false}, row{"normal", true}, row{"normal-tabs", false}, row{"normal-tabs", true}}) {
        SCOPED_TRACE(std::string(r.shell_type) + (r.destroy ? " destroyed" : " closed"));
        shell_run run(std::string("[shell]\nshell_type=") + r.shell_type + "\njump_game_url=game.html\n",
                      "http://main/?closecb=after&open=http%3A%2F%2Fg%2Fgame.html");
        fake_connector connector;
        run.mgr->connector = &connector;
        // closecb=after makes the library report closes late; wait for the game page and the page
        // it opened.
        ASSERT_TRUE(pump_until([&] { return run.hosts().size() == 2; }));
        HWND game = run.hosts().at(0);
        ASSERT_EQ(run.mgr->game_windows, std::set<HWND>{game});
        ASSERT_EQ(run.mgr->find(game), run.main);

        const HWND shell = run.main->hwnd;
        if (r.destroy)
            DestroyWindow(shell);
        else
            SendMessageW(shell, WM_CLOSE, 0, 0);
        // Waits for the library's close report for the game page, matched by its handle stored as
        // a JSON number.
        ASSERT_TRUE(pump_until([&] {
            for (const auto& e : events(run.dir.trace(), "on_window_closed"))
                if (e["wnd"].number_value() == static_cast<double>(reinterpret_cast<std::uintptr_t>(game)))
                    return true;
            return false;
        }));
        // Extra pumping lets any later messages run before the counts are checked.
        pump(50);
        EXPECT_FALSE(IsWindow(shell));
        EXPECT_EQ(connector.shell_exits, 1);
        EXPECT_TRUE(run.mgr->game_windows.empty());
        // The shell that is gone no longer counts the pages it lost.
        EXPECT_EQ(run.main->ui->tab_count(), std::string(r.shell_type) == "normal" ? 1 : 0);
        // A duplicate report for a window already removed from game_windows leaves the count at 1.
        run.mgr->dll->closed_cb(game, true);
        EXPECT_EQ(connector.shell_exits, 1);
        run.mgr->connector = nullptr;
    }
}

TEST(ShellsMgr, RequestsWithoutTheFilterAreLeftToTheLibrary)
{
    // No jump_game_url is configured, so the request cannot match any filter.
    shell_run run("[shell]\nshell_type=fixed\n", "http://main/?open=http%3A%2F%2Fg%2Fgame.html");
    ASSERT_TRUE(pump_until([&] { return run.hosts().size() == 2; }));
    // The request is left unhandled, and the main window stays shown.
    EXPECT_FALSE(events(run.dir.trace(), "on_new_window_done")[0]["handled"].bool_value());
    EXPECT_TRUE(run.main->shown);
    EXPECT_TRUE(run.mgr->game_windows.empty());
}

TEST(ShellsMgr, HiddenIsHonouredForEveryKind)
{
    for (const char* type : {"fixed", "normal", "normal-tabs", ""}) {
        SCOPED_TRACE(type);
        // The third argument starts the shell hidden.
        shell_run run(std::string("[shell]\nshell_type=") + type + "\n", "http://main/", true);
        ASSERT_NE(run.main, nullptr);
        EXPECT_FALSE(IsWindowVisible(run.main->hwnd));
        EXPECT_FALSE(IsZoomed(run.main->hwnd));
        const auto first = run.hosts();
        ASSERT_EQ(first.size(), 1u);
        // The first page's host stays hidden along with its shell.
        EXPECT_FALSE(IsWindowVisible(first[0]));
        // The game page of the direct mode shows in the tab window.
        HWND game = run.open("http://g/game.html");
        ASSERT_NE(game, nullptr);
        ASSERT_NE(run.mgr->tab_window, nullptr);
        EXPECT_EQ(run.mgr->find(game), run.mgr->tab_window);
        EXPECT_TRUE(IsWindowVisible(game));
        EXPECT_TRUE(IsWindowVisible(run.mgr->tab_window->hwnd));
        EXPECT_FALSE(IsWindowVisible(run.main->hwnd));
    }
}

TEST(ShellsMgr, RegistryForgetsDestroyedWindowsButKeepsCountingTheirTabs)
{
    shell_run run("[shell]\nshell_type=normal\n", "http://main/");
    HWND page = run.open("http://page/");
    ASSERT_NE(page, nullptr);
    shell::shell_wnd* tabs = run.mgr->tab_window;
    const HWND tabs_hwnd = tabs->hwnd;
    ASSERT_EQ(run.mgr->shells.count(tabs_hwnd), 1u);
    // 2 = the main window's page plus the tab window's page.
    EXPECT_EQ(run.mgr->total_tab_count(), 2);

    // Closing the tab window's only page also destroys the tab window.
    SendMessageW(page, WM_CLOSE, 0, 0);
    ASSERT_TRUE(pump_until([&] { return !IsWindow(tabs_hwnd); }));
    EXPECT_EQ(run.mgr->shells.count(tabs_hwnd), 0u);
    // all_shells keeps both shell objects even after the handle map has dropped the tab window.
    EXPECT_EQ(run.mgr->all_shells.size(), 2u);
    // The main window without a tab strip keeps counting its page.
    EXPECT_EQ(run.mgr->total_tab_count(), 1);
    // A message for the forgotten handle no longer reaches the old shell.
    EXPECT_EQ(shell::shells_mgr::parent_wnd_proc(tabs_hwnd, WM_GETMINMAXINFO, 0, 0), 0);

    // Binding a handle again replaces the old shell.
    run.mgr->add(tabs_hwnd, run.main);
    EXPECT_EQ(run.mgr->shells[tabs_hwnd], run.main);
    // Removing the entry again keeps later teardown from finding the main window under a stale
    // handle.
    run.mgr->shells.erase(tabs_hwnd);
}

TEST(ShellsMgr, AWindowThatCannotBeMadeIsAFailure)
{
    // Nothing of the class may exist for it to be replaced.
    shell::shells_mgr::instance()->reset();
    pump(20);
    // While this object lives, shell windows cannot be created.
    shell_test::refusing_shell_class refusing;
    ASSERT_TRUE(refusing.ok());
    shell_run run("[shell]\nshell_type=normal\n", "http://main/");
    // The manager returns null, keeps no main window, and never initialises the library.
    EXPECT_EQ(run.main, nullptr);
    EXPECT_EQ(run.mgr->main_window, nullptr);
    EXPECT_TRUE(events(run.dir.trace(), "browser_init").empty());
}

TEST(ShellsMgr, EachShellWindowDrivesTheTickFromItsOwnTimer)
{
    // No application window here: whatever fires the pool's timers is the
    // shell window's.
    shell_run run("[shell]\nshell_type=normal\n", "http://main/");
    ASSERT_NE(run.main, nullptr);
    int fired = 0;
    // A 1 ms pool timer that counts its firings.
    task_pool::timer* pool_timer =
        task_pool::set_interval(1, nullptr, [&](task_pool::timer*, void*) { ++fired; });
    // Records every WM_TIMER message that the pumps dispatch.
    shell_test::message_spy timers(WM_TIMER);
    EXPECT_TRUE(pump_until([&] { return fired >= 5; }, 3000));
    bool from_shell = false;
    // At least one of the recorded timers must be the main window's shell timer.
    for (const MSG& m : timers.seen())
        from_shell = from_shell || (m.hwnd == run.main->hwnd && m.wParam == shell::shell_wnd::timer_id);
    EXPECT_TRUE(from_shell) << "timer 1010010 of the shell window";

    // Killing only the shell window's timer must stop the pool's timers from firing.
    KillTimer(run.main->hwnd, shell::shell_wnd::timer_id);
    pump(30);
    const int stopped = fired;
    pump(200);
    EXPECT_EQ(fired, stopped) << "nothing but that timer drove the tick";
    // The lambda captures the local count, so the pool timer is cancelled before the test returns.
    pool_timer->cancelled = true;
}

TEST(ShellsMgr, ClassIconsLastAsLongAsTheirClass)
{
    // Nothing of either class may exist for them to be registered anew.
    auto* mgr = shell::shells_mgr::instance();
    mgr->reset();
    pump(20);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // Unregistering both classes makes create register them again, with icons from this skin
    // folder.
    for (const wchar_t* cls : {L"ruzevod_parent_wnd", L"ruzevod_host_wnd"})
        UnregisterClassW(cls, instance);

    shell_test::launcher_dir dir;
    // Two icons of distinct colours, one for each size.
    test_icons::write_icon(dir.path() / L"skin" / L"icon.ico", 0xFF3CB371u);
    test_icons::write_icon(dir.path() / L"skin" / L"small_icon.ico", 0xFFC04040u);
    auto cfgs = shell_test::make_cfgs("[shell]\nshell_type=normal\n");
    ASSERT_NE(mgr->create(dir.path(), L"t", cfgs, "http://main/", false), nullptr);
    // Reads a class's large and small icons; if the class is missing, they stay null.
    auto class_icons = [&](const wchar_t* cls) {
        WNDCLASSEXW wc{sizeof(wc)};
        GetClassInfoExW(instance, cls, &wc);
        return std::vector<HICON>{wc.hIcon, wc.hIconSm};
    };
    const auto parent = class_icons(L"ruzevod_parent_wnd");
    const auto host = class_icons(L"ruzevod_host_wnd");
    ASSERT_TRUE(test_icons::is_icon(parent[0]));
    ASSERT_TRUE(test_icons::is_icon(host[0]));

    // Further shell windows find the classes registered and load nothing for good.
    mgr->dll->browser_window_open_ex(mgr->dll.get(), "http://page/");
    ASSERT_TRUE(pump_until([&] { return mgr->tab_window != nullptr; }));
    // The parent class keeps the same icons, so it was not registered again, and every icon is
    // still valid.
    EXPECT_EQ(class_icons(L"ruzevod_parent_wnd"), parent);
    for (HICON icon : {parent[0], parent[1], host[0]})
        EXPECT_TRUE(test_icons::is_icon(icon));
    // Reset leaves no windows behind for later tests.
    mgr->reset();
    pump(20);
}

TEST(ShellsMgr, MissingLibraryOrSkinLeavesEmptyShells)
{
    {
        // The first block runs without the library (module is null), the second without a skin
        // (the UI records an error), as the checks show.
        shell_run run("[shell]\nshell_type=normal-tabs\n", "http://main/", false, true, false);
        ASSERT_NE(run.main, nullptr);
        EXPECT_EQ(run.mgr->dll->module.get(), nullptr);
        pump(50);
        // Without the library no page opens, so the tab strip stays empty.
        EXPECT_EQ(run.main->ui->tab_count(), 0);
        EXPECT_NE(run.main->ui->tabs, nullptr);
    }
    {
        shell_run run("[shell]\nshell_type=normal-tabs\n", "http://main/?title=t", false, false, true);
        ASSERT_NE(run.main, nullptr);
        EXPECT_FALSE(run.main->ui->ui_mgr->error.empty());
        // Without a skin there is no tab strip at all.
        EXPECT_EQ(run.main->ui->tabs, nullptr);
        ASSERT_TRUE(pump_until([&] { return !events(run.dir.trace(), "on_icon").empty(); }));
        // Without a skin the single page is the shell's content.
        EXPECT_EQ(run.main->ui->tab_count(), 1);
        // The single host becomes the shell's current content.
        EXPECT_EQ(run.main->ui->current, run.hosts().at(0));
    }
}

}  // namespace
