#include <gtest/gtest.h>

#include "connectors/shell_connector.h"
#include "foundation/ini_parser.h"
#include "launcher/game_page.h"
#include "server_config/svr_cfgs.h"
#include "shell/shell_wnd.h"
#include "shell/shells_mgr.h"
#include "shell_fixture.h"

namespace {

using shell_test::events;
using shell_test::launcher_dir;
using shell_test::pump;

// Parse errors are ignored here; a bad text yields whatever parse returns.
json11::Json parse(const std::string& text)
{
    std::string err;
    return json11::Json::parse(text, err);
}

TEST(GamePage, DirectAddressOrderAndEncoding)
{
    const auto params = parse(R"({"uid": "u 1", "sign": "a&b=c"})");
    // Keys come out in name order, the JSON text URL-encoded once.
    EXPECT_EQ(
        launcher::direct_game_url("https://g.example/web/game.html", 42, params, "zy_p"),
        "https://g.example/web/game.html?gameid=42&plat_params=%7B%22sign%22%3A+%22a%26b%3Dc%22%2C+%22uid%22%"
        "3A+%22u+1%22%7D&project_code=zy_p");
    // Even with empty params and an empty project, all three keys appear, with {} encoded as
    // %7B%7D.
    EXPECT_EQ(launcher::direct_game_url("http://b/", 0, parse("{}"), ""),
              "http://b/?gameid=0&plat_params=%7B%7D&project_code=");
}

TEST(GamePage, DirectBaseAndMode)
{
    svr_cfgs cfgs;
    cfgs.cfg_base_url = "https://cfg.example";
    // Without zy_game_web_url in the game ini, the base is the configuration base with
    // /web/game.html appended. With it, that value is used unchanged.
    EXPECT_EQ(launcher::direct_game_base(cfgs), "https://cfg.example/web/game.html");
    cfgs.game_ini = ini_parser::from_text("[game]\nzy_game_web_url=https://play.example/g.html\n");
    EXPECT_EQ(launcher::direct_game_base(cfgs), "https://play.example/g.html");

    const auto params = parse(R"({"uid": "1"})");
    // A null params value means no direct mode. Otherwise the flag must be absent or exactly the
    // lowercase word true, as the loop over other spellings shows.
    EXPECT_FALSE(launcher::direct_mode(json11::Json(), cfgs));
    EXPECT_TRUE(launcher::direct_mode(params, cfgs));  // absent: "true"
    for (const char* value : {"TRUE", "false", "", "1"}) {
        cfgs.platform_ini =
            ini_parser::from_text(std::string("[game]\ncan_by_zytoken_login=") + value + "\n");
        EXPECT_FALSE(launcher::direct_mode(params, cfgs)) << value;
    }
    cfgs.platform_ini = ini_parser::from_text("[game]\ncan_by_zytoken_login=true\n");
    EXPECT_TRUE(launcher::direct_mode(params, cfgs));
}

struct page_run {
    // Members are built in declaration order, so dir exists before the connector's game opener
    // takes its path. The game id 7 and project zy set below appear in the expected addresses.
    explicit page_run(const std::string& ini, const std::string& plat_params_json)
        : cfgs(shell_test::make_cfgs(ini)),
          connector(std::make_shared<shell_connector>(shell_connector::game_url_fn(),
                                                      launcher::open_game_in_shell(dir.path(), "游戏名"),
                                                      "plat", "", plat_params_json))
    {
        cfgs->cfg_base_url = "https://cfg.example";
        connector->set_svr_cfgs(cfgs);
        connector->set_game_id(7);
        connector->set_project_code("zy");
    }
    // shells_mgr is a process singleton. It is reset and its messages pumped here, before the
    // members, including dir, are destroyed.
    ~page_run()
    {
        shell::shells_mgr::instance()->reset();
        pump(20);
    }
    launcher_dir dir;
    std::shared_ptr<svr_cfgs> cfgs;
    std::shared_ptr<shell_connector> connector;
};

TEST(GamePage, WithoutTokenTheMainPageOpensVisibly)
{
    page_run run("[shell]\nshell_type=normal\nmain_page_url=http://main/page.html\n", "");
    HWND wnd = nullptr;
    // With no platform params, the main page itself is initialized in a visible window titled with
    // the game name, and nothing is opened beside it.
    ASSERT_TRUE(run.connector->launch_game(L"", L"", SW_SHOW, &wnd));
    auto* mgr = shell::shells_mgr::instance();
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(wnd, mgr->main_window->hwnd);
    EXPECT_EQ(mgr->connector, run.connector.get());
    EXPECT_TRUE(IsWindowVisible(wnd));
    wchar_t title[32] = {};
    GetWindowTextW(wnd, title, 32);
    EXPECT_EQ(std::wstring(title), L"游戏名");
    const auto init = events(run.dir.trace(), "browser_init");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["url"].string_value(), "http://main/page.html");
    EXPECT_TRUE(events(run.dir.trace(), "browser_window_open_ex").empty());
}

TEST(GamePage, DirectModeOpensTheGamePageBesideAHiddenMainWindow)
{
    // Every shell type is expected to behave the same in direct mode. The main window stays
    // hidden, and the address built from game id 7, project zy and params uid 1 is opened once, in
    // a visible tab window.
    for (const char* type : {"fixed", "normal", "normal-tabs"}) {
        SCOPED_TRACE(type);
        page_run run(std::string("[shell]\nshell_type=") + type + "\nmain_page_url=http://main/page.html\n",
                     R"({"uid": "1"})");
        HWND wnd = nullptr;
        ASSERT_TRUE(run.connector->launch_game(L"", L"", SW_SHOW, &wnd));
        auto* mgr = shell::shells_mgr::instance();
        ASSERT_NE(wnd, nullptr);
        EXPECT_EQ(wnd, mgr->main_window->hwnd);
        EXPECT_FALSE(IsWindowVisible(wnd));
        const auto open = events(run.dir.trace(), "browser_window_open_ex");
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0]["url"].string_value(),
                  "https://cfg.example/web/"
                  "game.html?gameid=7&plat_params=%7B%22uid%22%3A+%221%22%7D&project_code=zy");
        // The game page shows, in a window of its own.
        ASSERT_NE(mgr->tab_window, nullptr);
        EXPECT_TRUE(IsWindowVisible(mgr->tab_window->hwnd));
    }
}

TEST(GamePage, DirectModeWithoutAGamePageShowsTheMainWindow)
{
    // The main window of the direct mode is made hidden; when the game page
    // cannot come, the run must not go on without a window on the screen.
    struct row {
        const char* shell_type;
        const char* library;  // "none", "cef", or a variant of the stand-in
        const char* main_query;
        bool main_shows;
    };
    const row rows[] = {
        {"normal", "none", "", true},
        {"fixed", "no_open_ex", "", true},
        {"normal-tabs", "cef", "?open_ex=none", true},  // the call makes no window
        {"normal", "cef", "", false},                   // the game page opened
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.shell_type) + " " + r.library + r.main_query);
        page_run run(std::string("[shell]\nshell_type=") + r.shell_type +
                         "\nmain_page_url=http://main/page.html" + r.main_query + "\n",
                     R"({"uid": "1"})");
        const auto cef = run.dir.path() / L"libs" / L"cef" / L"webhost_cef.dll";
        if (std::string(r.library) == "none")
            std::filesystem::remove_all(run.dir.path() / L"libs");
        else if (std::string(r.library) != "cef")
            std::filesystem::copy_file(shell_test::stand_in_dll(r.library), cef,
                                       std::filesystem::copy_options::overwrite_existing);
        HWND wnd = nullptr;
        ASSERT_TRUE(run.connector->launch_game(L"", L"", SW_SHOW, &wnd));
        auto* mgr = shell::shells_mgr::instance();
        ASSERT_NE(wnd, nullptr);
        EXPECT_EQ(wnd, mgr->main_window->hwnd);
        // A library that is there gets the time it may take to make the page.
        const bool shown = shell_test::pump_until([&] { return IsWindowVisible(wnd) != FALSE; },
                                                  launcher::game_page_wait_ms + 3000);
        EXPECT_EQ(shown, r.main_shows);
        EXPECT_EQ(mgr->main_window->shown, r.main_shows);
        // When the main window is shown, shells other than fixed are expected to be maximized.
        if (r.main_shows && std::string(r.shell_type) != "fixed") {
            EXPECT_TRUE(IsZoomed(wnd));
        }
    }
}

TEST(GamePage, SteamHookOpensItsOwnAddress)
{
    launcher_dir dir;
    auto cfgs = shell_test::make_cfgs("[shell]\nshell_type=normal\nmain_page_url=http://main/\n");
    HWND wnd = nullptr;
    // create_shell_window returns a function. Calling that function with an address initializes
    // that address as the main page in place of the configured main_page_url.
    launcher::create_shell_window(dir.path(), "Steam 游戏")("http://steam/page?x=1", cfgs, &wnd);
    auto* mgr = shell::shells_mgr::instance();
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(wnd, mgr->main_window->hwnd);
    EXPECT_TRUE(IsWindowVisible(wnd));
    const auto init = events(dir.trace(), "browser_init");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["url"].string_value(), "http://steam/page?x=1");
    // There is no page_run in this test, so the singleton is reset by hand.
    mgr->reset();
    pump(20);
}

TEST(GamePage, NoWindowIsAFailedLaunch)
{
    page_run run("[shell]\nshell_type=normal\n", "");
    // A shell window cannot be made while another class holds its name.
    shell::shells_mgr::instance()->reset();
    pump(20);
    shell_test::refusing_shell_class refusing;
    ASSERT_TRUE(refusing.ok());
    // The handle starts non-null so that the test can see a failed launch write null into it.
    HWND wnd = reinterpret_cast<HWND>(1);
    EXPECT_FALSE(run.connector->launch_game(L"", L"", SW_SHOW, &wnd));
    EXPECT_EQ(wnd, nullptr);
}

}  // namespace
