/*
 * These tests check the default token step of ihost_connector and the shell connector's own steps:
 * the token exchange, the game URL, the override and launch hooks, and the main page URL. Most
 * tests replace the connector's http_get with fake_service, which records each requested URL and
 * holds its callback until the test calls reply, so state can be checked both before and after the
 * answer. Configuration comes from ini text through config, and make builds the connector. One
 * test keeps the real transport, points it at a closed loopback port and pumps task_pool until the
 * answer arrives.
 */
#include "connectors/shell_connector.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <optional>
#include <thread>

#include "foundation/task_pool.h"
#include "server_config/svr_cfgs.h"

namespace {

// A connector whose token requests are recorded and answered by the test.
struct fake_service {
    std::vector<std::string> urls;
    std::vector<std::function<void(const char*, const char*, int)>> pending;

    // Replaces the connector's http_get with a lambda that stores the URL and the completion
    // callback instead of sending anything.
    void attach(shell_connector& c)
    {
        c.http_get = [this](const std::string& url, std::function<void(const char*, const char*, int)> done) {
            urls.push_back(url);
            pending.push_back(std::move(done));
        };
    }
    void reply(const char* err, const std::string& body)
    {
        // Answers the oldest held request first, so at least one must be pending. The callback
        // gets the error text, the body and its length.
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(err, body.c_str(), static_cast<int>(body.size()));
    }
};

std::shared_ptr<svr_cfgs> config(const std::string& game_ini, const std::string& shell_ini = "")
{
    auto c = std::make_shared<svr_cfgs>();
    c->game_ini = ini_parser::from_text(game_ini);
    c->shell_ini = ini_parser::from_text(shell_ini);
    return c;
}

std::shared_ptr<shell_connector> make(const std::string& token, shell_connector::launcher_fn hook = {},
                                      shell_connector::game_url_fn override_fn = {})
{
    // The constructor takes the override, then the launch hook, then "zyplat" (which platform()
    // returns), then the token.
    return std::make_shared<shell_connector>(std::move(override_fn), std::move(hook), "zyplat", token, "");
}

// Only these three are overridden, so all other behaviour is what ihost_connector supplies.
class MinimalConnector : public ihost_connector {
public:
    std::string platform() override { return "p"; }
    std::string build_game_url(const std::filesystem::path&) override { return {}; }
    bool launch_game(const std::wstring&, const std::wstring&, int, HWND*) override { return false; }
};

TEST(HostConnector, DefaultTokenStepReportsSuccessAtOnce)
{
    MinimalConnector c;
    int calls = 0;
    std::string text = "unset";
    c.get_params_from_token([&](const std::string& e) {
        ++calls;
        text = e;
    });
    // The default calls done exactly once, before returning, with an empty string for success.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(c.need_window());
    EXPECT_TRUE(c.connect());
}

TEST(ShellConnector, TokenExchangeAsksTheServiceAndKeepsTheReply)
{
    // A plat_params= body is URL-decoded and parsed, gains from_zytoken_login, and may end in a
    // newline. A body without plat_params=, or JSON that does not parse, leaves the params null. A
    // transport error is passed through as done's text.
    struct {
        const char* err;
        std::string body;
        std::string done_text;
        std::string params;
    } const cases[] = {
        {nullptr, "plat_params=%7B%22uid%22%3A7%7D", "", R"({"from_zytoken_login": true, "uid": 7})"},
        {nullptr, "plat_params=%7B%7D\n", "", R"({"from_zytoken_login": true})"},
        {nullptr, "msg=expired", "get plat params error!msg=expired", "null"},
        {nullptr, "plat_params=%7B", "parse plat params error!", "null"},  // prefix checked below
        {"http response status: 404, statusText: Not Found, url: x", "",
         "http response status: 404, statusText: Not Found, url: x", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto conn = make("tok-1");
        fake_service service;
        service.attach(*conn);
        conn->set_svr_cfgs(config("[game]\nurlcfg_baseurl=http://login.example/z/\n"));
        std::optional<std::string> text;
        conn->get_params_from_token([&](const std::string& e) { text = e; });
        // The request URL is the configured base URL with gettoken.php?zylogintoken= and the token
        // appended.
        ASSERT_EQ(service.urls,
                  (std::vector<std::string>{"http://login.example/z/gettoken.php?zylogintoken=tok-1"}));
        EXPECT_FALSE(text) << "done waits for the reply";
        service.reply(c.err, c.body);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->substr(0, c.done_text.size()), c.done_text);
        // The parse error text goes on past its prefix, so only that case skips the exact match.
        if (std::string(c.done_text) != "parse plat params error!") {
            EXPECT_EQ(*text, c.done_text);
        }
        EXPECT_EQ(conn->get_plat_params().dump(), c.params);
    }
}

TEST(ShellConnector, EmptyTokenSendsNoRequest)
{
    auto conn = make("");
    fake_service service;
    service.attach(*conn);
    conn->set_svr_cfgs(config("[game]\nurlcfg_baseurl=http://login.example/\n"));
    int calls = 0;
    std::string text = "unset";
    conn->get_params_from_token([&](const std::string& e) {
        ++calls;
        text = e;
    });
    // With no token, success is reported at once and no request is made.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(service.urls.empty());
    EXPECT_TRUE(conn->get_plat_params().is_null());
    // With no params and no parent window set, the URL carries null and 0.
    EXPECT_EQ(conn->build_game_url({}), "plat_params=null&parentwnd=0");
}

TEST(ShellConnector, ClosedPortReportsTheTransportError)
{
    // A port that nothing listens on.
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Port 0 lets the system choose a free loopback port. getsockname reads it back, and once the
    // socket is closed nothing listens there.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    int len = sizeof(addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    closesocket(s);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    // No fake is attached, so the request uses the real transport, and the loop below pumps
    // task_pool::tick until done is called or 30 seconds pass.
    task_pool::attach();
    auto conn = make("abc");
    conn->set_svr_cfgs(config("[game]\nurlcfg_baseurl=" + base + "\n"));
    std::optional<std::string> text;
    conn->get_params_from_token([&](const std::string& e) { text = e; });
    EXPECT_FALSE(text);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!text && std::chrono::steady_clock::now() < deadline) {
        task_pool::tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    task_pool::release();
    ASSERT_TRUE(text);
    // A transport failure shows as status -1, and the message names the requested URL.
    EXPECT_EQ(text->rfind("http response status: -1", 0), 0u) << *text;
    EXPECT_NE(text->find("gettoken.php?zylogintoken=abc"), std::string::npos) << *text;
    EXPECT_TRUE(conn->get_plat_params().is_null());
}

TEST(ShellConnector, GameUrlCarriesTheParametersAndTheParentWindow)
{
    auto conn = make("t");
    fake_service service;
    service.attach(*conn);
    conn->set_svr_cfgs(config("[game]\nurlcfg_baseurl=http://l/\n"));
    conn->get_params_from_token([](const std::string&) {});
    service.reply(nullptr, "plat_params=%7B%22uid%22%3A1%7D");
    // 0x20046 is 131142 in decimal, the form parentwnd takes in the URL.
    conn->set_parent_wnd(reinterpret_cast<HWND>(0x20046));
    // The params are dumped as JSON, then URL-encoded with spaces as + and _ as %5F.
    EXPECT_EQ(conn->build_game_url(L"C:\\g"),
              "plat_params=%7B%22from%5Fzytoken%5Flogin%22%3A+true%2C+%22uid%22%3A+1%7D&parentwnd=131142");
}

TEST(ShellConnector, OverrideReplacesTheGameUrl)
{
    ihost_connector* seen = nullptr;
    std::filesystem::path dir;
    int type = -1;
    auto conn = make(
        "", {}, [&](ihost_connector* c, const std::filesystem::path& d, const std::string& extra, int t) {
            seen = c;
            dir = d;
            type = t;
            return "custom" + extra;
        });
    // game_type=pc-ie reaches the override as type 2.
    conn->set_svr_cfgs(config("[game]\ngame_type=pc-ie\n"));
    EXPECT_EQ(conn->build_game_url(L"C:\\g"), "custom");
    EXPECT_EQ(seen, conn.get());
    EXPECT_EQ(dir, std::filesystem::path(L"C:\\g"));
    EXPECT_EQ(type, 2);
}

TEST(ShellConnector, LaunchHandsTheHookTheConfiguration)
{
    void* who = nullptr;
    std::shared_ptr<svr_cfgs> got;
    // The hook receives the connector as void*, the exe, the command line, the show value, the
    // configuration set on the connector, and a place to store the game window.
    auto conn = make("", [&](void* c, const std::wstring& exe, const std::wstring& cmd, int show,
                             std::shared_ptr<svr_cfgs>& cfgs, HWND* out) {
        who = c;
        got = cfgs;
        EXPECT_EQ(exe, L"e");
        EXPECT_EQ(cmd, L"c");
        EXPECT_EQ(show, 5);
        *out = reinterpret_cast<HWND>(0x1234);
    });
    auto cfgs = config("");
    conn->set_svr_cfgs(cfgs);
    HWND wnd = nullptr;
    // launch_game returns true and passes on the window that the hook wrote.
    EXPECT_TRUE(conn->launch_game(L"e", L"c", 5, &wnd));
    EXPECT_EQ(who, static_cast<void*>(conn.get()));
    EXPECT_EQ(got, cfgs);
    EXPECT_EQ(wnd, reinterpret_cast<HWND>(0x1234));
}

TEST(ShellConnector, MainPageUrlAndRecordedValues)
{
    auto conn = make("");
    conn->set_svr_cfgs(config("[shell]\nmain_page_url=https://g.example/m.html\n",
                              "[shell]\napp_plat_params_name=uid,sid,extra\n"));
    EXPECT_EQ(conn->get_main_page_url(), "https://g.example/m.html");
    conn->add_plat_param_values({"u1"});
    conn->add_plat_param_values({"s1"});
    // Recorded values pair in order with the configured names, uid then sid. extra has no value,
    // so it is left out.
    EXPECT_EQ(conn->get_main_page_url(), "https://g.example/m.html?uid=u1&sid=s1");
    conn->set_project_code("demo");
    conn->set_game_id(1001);
    EXPECT_EQ(conn->get_project_code(), "demo");
    EXPECT_EQ(conn->get_game_id(), 1001);
    EXPECT_EQ(conn->platform(), "zyplat");
}

}  // namespace
