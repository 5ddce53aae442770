// The Steam connector with the stand-in store bridge: the identity the game
// receives (also when the bridge is missing, incomplete or misbehaves), the
// bridge's reply buffer, how the library is loaded and unloaded, purchases
// reported from the bridge's own thread arriving in ring b, and the game's
// payment status reaching the bridge.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "connectors/share_mem_pipe_ab.h"
#include "connectors/steam_connector.h"
#include "connectors/steam_dll_api.h"
#include "connectors/steam_params.h"
#include "foundation/ini_parser.h"
#include "foundation/str_util.h"
#include "server_config/qos_report.h"
#include "server_config/svr_cfgs.h"
#include "tests/unit/support/child_process.h"
#include "tests/unit/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using namespace test_support;

// A launcher folder with a copy of a stand-in bridge variant in libs/steam
// ("" for the full one, nullptr for none) and its control file.
class bridge_folder {
public:
    explicit bridge_folder(const char* variant, const std::string& control = "")
    {
        const fs::path lib = dir_.path() / L"libs" / L"steam";
        fs::create_directories(lib);
        if (variant) {
            const fs::path from = *variant ? exe_dir() / L"stand_ins" / L"storebridge" / variant
                                           : exe_dir() / L"libs" / L"steam";
            for (const wchar_t* f : {L"storebridge.dll", L"bridge_runtime.dll"})
                fs::copy_file(from / f, lib / f);
        }
        std::ofstream(lib / L"storebridge.control", std::ios::binary) << control;
    }
    // The connector keeps its bridge loaded until the process ends; the test
    // process lets go of this copy once its owners are gone, so the folder can
    // be removed.
    ~bridge_folder()
    {
        if (const HMODULE kept = GetModuleHandleW(dll().c_str()))
            FreeLibrary(kept);
    }
    bridge_folder(const bridge_folder&) = delete;
    bridge_folder& operator=(const bridge_folder&) = delete;
    const fs::path& base() const { return dir_.path(); }
    fs::path dll() const { return dir_.path() / L"libs" / L"steam" / L"storebridge.dll"; }
    std::vector<json11::Json> trace() const
    {
        return json_lines(dir_.path() / L"libs/steam/storebridge.trace");
    }
    std::vector<json11::Json> events(const std::string& name) const
    {
        std::vector<json11::Json> out;
        for (const auto& e : trace())
            if (e["ev"].string_value() == name)
                out.push_back(e);
        return out;
    }
    // The trace's event names in order, without the worker's ticks.
    std::vector<std::string> order() const
    {
        std::vector<std::string> out;
        for (const auto& e : trace())
            if (e["ev"].string_value() != "tick")
                out.push_back(e["ev"].string_value());
        return out;
    }

private:
    test_support::temp_folder dir_;
};

std::shared_ptr<svr_cfgs> server_config(const std::string& game_ini,
                                        const std::string& base = "http://cfg.test")
{
    auto c = std::make_shared<svr_cfgs>();
    c->game_ini = ini_parser::from_text(game_ini);
    c->cfg_base_url = base;
    return c;
}

std::shared_ptr<steam_connector> connected(const bridge_folder& folder, const std::string& game_ini = "",
                                           const std::string& local_ini = "[game]\napp_id=480\n",
                                           steam_connector::page_fn hook = {})
{
    auto c = std::make_shared<steam_connector>(folder.base(), std::move(hook));
    c->set_config(ini_parser::from_text(local_ini));
    c->set_svr_cfgs(server_config(game_ini));
    EXPECT_TRUE(c->connect());
    return c;
}

// The plat_params object in a client game's address.
json11::Json plat_params_of(const std::string& url)
{
    const std::string prefix = "plat_params=";
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string encoded = url.substr(prefix.size(), url.find('&') - prefix.size());
    std::string err;
    json11::Json j = json11::Json::parse(str_util::url_decode(encoded), err);
    EXPECT_EQ(err, "") << url;
    return j;
}

// The bridge owner fixture on the folder's bridge, in a process of its own
// that ends while the bridge's threads still run (fixtures/bridge_owner.cpp):
// its exit code, or -1 when it did not end in time.
long run_owner(const bridge_folder& folder, const std::wstring& until)
{
    const child_process owner(exe_dir() / L"connectors_bridge_owner_fixture.exe",
                              L"\"" + folder.dll().wstring() + L"\" " + until);
    EXPECT_TRUE(owner);
    return owner.wait(30000);
}

std::string unique_key()
{
    static int n = 0;
    return "steamtest" + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(GetTickCount()) + "x" +
           std::to_string(++n);
}

TEST(SteamConnector, GameGetsTheBridgeIdentityOrWhyThereIsNone)
{
    struct row {
        const char* name;
        const char* variant;
        std::string control;
        const char* local_ini;
        int errcode;
        std::string errmsg;  // a prefix
        const char* username;
        int traced_app_id;  // -1: steam_init not called
    };
    const row rows[] = {
        {"identity", "", "", "[game]\napp_id=480\n", 0, "", "76561190000000001", 480},
        {"no app id", "", "", "", 0, "", "76561190000000001", 0},
        {"bridge error", "", R"(reply={"error": "store offline", "userid": "u"})", "[game]\napp_id=7\n", -1,
         "store offline", "u", 7},
        {"error not text", "", R"(reply={"error": 7, "userid": "u"})", "[game]\napp_id=7\n", -1,
         "steam bridge reply's error is not text: 7", "u", 7},
        {"no bridge", nullptr, "", "[game]\napp_id=480\n", -1, "load steam dll failed, errorcode:126", "",
         -1},
        {"no steam_init", "no_init", "", "[game]\napp_id=480\n", -1, "steam bridge has no steam_init", "",
         -1},
        {"reply not JSON", "", "reply={\"userid\": \"u", "[game]\napp_id=1\n", -1,
         "steam bridge reply is not JSON: ", "", 1},
        {"reply fills the buffer", "", "fill=9000\nreturn=9000", "[game]\napp_id=1\n", -1,
         "steam bridge reply is not JSON: ", "", 1},
        {"negative length", "", "return=-20", "[game]\napp_id=1\n", -1,
         "steam bridge reply is not JSON: ", "", 1},
        {"reply not an object", "", "reply=[1]", "[game]\napp_id=1\n", -1,
         "steam bridge reply is not a JSON object", "", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        qos::Report::instance()->plat = "other";
        qos::Report::instance()->w = "9";
        qos::Report::instance()->n = "stale";
        bridge_folder folder(r.variant, r.control);
        auto c = connected(folder, "[game]\ngame_type=pc\n", r.local_ini);
        EXPECT_EQ(qos::Report::instance()->plat, "steam");
        EXPECT_EQ(qos::Report::instance()->w, "0");
        EXPECT_EQ(qos::Report::instance()->n, r.username);

        const json11::Json params = plat_params_of(c->build_game_url(L"ignored"));
        EXPECT_EQ(params["errcode"].int_value(), r.errcode);
        EXPECT_EQ(params["errmsg"].string_value().substr(0, r.errmsg.size()), r.errmsg);
        EXPECT_EQ(params["username"].string_value(), r.username);
        EXPECT_EQ(params["platform"].string_value(), "steam");
        EXPECT_EQ(params.object_items().size(), 8u);

        const auto inits = folder.events("steam_init");
        if (r.traced_app_id < 0) {
            EXPECT_TRUE(inits.empty());
        } else {
            ASSERT_EQ(inits.size(), 1u);
            EXPECT_EQ(inits[0]["app_id"].int_value(), r.traced_app_id);
            EXPECT_EQ(inits[0]["is_web_game"].int_value(), 0);
            EXPECT_EQ(inits[0]["buf_size"].int_value(), 8192);
        }
    }
}

TEST(SteamDllApi, ReplyIsCutToTheBufferAndTerminated)
{
    struct row {
        std::string control;
        std::size_t length;
    };
    const row rows[] = {
        {"fill=8192\nreturn=8192", 8191},  // the bridge filled every byte
        {"fill=9000\nreturn=9000", 8191},
        {"fill=100\nreturn=100000", 100},  // the text ends where the bytes end
        {"fill=100\nreturn=-1", 0},
        {"fill=100\nreturn=40", 40},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.control);
        bridge_folder folder("", r.control);
        steam::dll_api api(folder.dll());
        const std::string reply = api.init(1, true, {});
        EXPECT_EQ(reply, std::string(r.length, 'x'));
    }
}

TEST(SteamDllApi, LoadsFromItsFolderWithoutChangingTheCurrentFolder)
{
    ASSERT_EQ(GetModuleHandleW(L"bridge_runtime.dll"), nullptr) << "an earlier test left a bridge loaded";
    bridge_folder folder("");
    test_support::temp_folder elsewhere;
    wchar_t before[MAX_PATH * 2] = {};
    GetCurrentDirectoryW(MAX_PATH * 2, before);
    ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.path().c_str()));
    {
        steam::dll_api api(folder.dll());
        wchar_t during[MAX_PATH * 2] = {};
        GetCurrentDirectoryW(MAX_PATH * 2, during);
        EXPECT_TRUE(api.loaded()) << api.load_error();
        EXPECT_EQ(fs::path(during), elsewhere.path());
        const auto attach = folder.events("attach");
        ASSERT_EQ(attach.size(), 1u);
        // The dependency came from the bridge's folder; the current folder
        // stayed the process's own while the library loaded.
        EXPECT_EQ(attach[0]["runtime"].int_value(), 7);
        EXPECT_EQ(fs::path(str_util::to_wide(attach[0]["cwd"].string_value())), elsewhere.path());
    }
    SetCurrentDirectoryW(before);
    // Its threads may still run: the library stays loaded after its owner.
    EXPECT_TRUE(folder.events("detach").empty());
    EXPECT_NE(GetModuleHandleW(folder.dll().c_str()), nullptr);
}

TEST(SteamConnector, ExportsTheBridgeLacksAreNotCalled)
{
    struct row {
        const char* variant;
        bool update;
        bool pay_status;
    };
    const row rows[] = {{"", true, true}, {"no_update", false, true}, {"no_pay_status", true, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.variant);
        bridge_folder folder(r.variant);
        auto c = connected(folder);
        const std::string key = unique_key();
        auto pipe = std::make_shared<pipe::share_mem_pipe_ab>(key, 0x80000, "a", "b");
        c->set_cmd_pipe(pipe);
        pipe::share_mem game_a(key + "-a", 0x80000);
        ASSERT_TRUE(game_a.write_msg(R"({"cmd": "steam_pay_status", "status": 3})"));
        ASSERT_TRUE(game_a.write_msg("not json"));
        ASSERT_TRUE(game_a.write_msg(R"({"cmd": "pay", "status": 4})"));
        ASSERT_TRUE(game_a.write_msg(R"({"cmd": "steam_pay_status", "status": -2})"));
        c->poll_game_cmds();
        c->poll_game_cmds();
        EXPECT_EQ(folder.events("steam_update").size(), r.update ? 1u : 0u);
        std::vector<int> statuses;
        for (const auto& e : folder.events("steam_pay_status"))
            statuses.push_back(e["status"].int_value());
        EXPECT_EQ(statuses, r.pay_status ? std::vector<int>({3, -2}) : std::vector<int>());
    }
    // Without a bridge at all, polling is harmless too.
    bridge_folder none(nullptr);
    auto c = connected(none);
    c->poll_game_cmds();
}

TEST(SteamConnector, PurchasesFromTheBridgesThreadArriveInRingBInOrder)
{
    bridge_folder folder("",
                         "pay_update=early,1\n"
                         "pay_thread=o1,1,400\n"
                         "pay_thread=-,0,450\n"
                         "burst=40,500\n"
                         "pay_update=u2,0\n");
    auto c = connected(folder);
    c->poll_game_cmds();  // the first purchase comes before the game has a pipe: dropped

    const std::string key = unique_key();
    c->set_cmd_pipe(std::make_shared<pipe::share_mem_pipe_ab>(key, 0x80000, "a", "b"));
    pipe::share_mem game_b(key + "-b", 0x80000);
    std::vector<std::string> got;
    wait_for(
        [&] {
            c->poll_game_cmds();
            while (const char* text = game_b.read_msg())
                got.push_back(text);
            return got.size() >= 43;
        },
        10000);

    std::vector<std::string> expected = {steam::pay_result_msg("u2", false),
                                         steam::pay_result_msg("o1", true), steam::pay_result_msg("", false)};
    for (int i = 0; i < 40; ++i)
        expected.push_back(steam::pay_result_msg("b" + std::to_string(i), true));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got[1],
              R"({"authorized": true, "cmd": "on_steam_pay", "errcode": 0, "errmsg": "", "order_id": "o1"})");

    // The bridge made those calls from a thread of its own.
    const auto init_thread = folder.events("steam_init").at(0)["thread"].int_value();
    int from_thread = 0;
    for (const auto& e : folder.events("pay"))
        if (e["from"].string_value() == "thread") {
            EXPECT_NE(e["thread"].int_value(), init_thread);
            ++from_thread;
        }
    EXPECT_EQ(from_thread, 42);
}

TEST(SteamConnector, PurchasesWaitForAFullRingWithoutHoldingThePoll)
{
    bridge_folder folder("", "burst=70,50\n");
    auto c = connected(folder);
    const std::string key = unique_key();
    // Room for about forty results in the ring and as many again in the queue.
    constexpr std::uint32_t small = 4096;
    c->set_cmd_pipe(std::make_shared<pipe::share_mem_pipe_ab>(key, small, "a", "b"));
    pipe::share_mem game_b(key + "-b", small);

    // The game reads nothing while the bridge reports every purchase.
    long long slowest_ms = 0;
    wait_for(
        [&] {
            const auto start = std::chrono::steady_clock::now();
            c->poll_game_cmds();
            slowest_ms =
                std::max<long long>(slowest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count());
            return folder.events("thread_end").size() == 1;
        },
        10000);
    EXPECT_LT(slowest_ms, 500) << "a poll waited for the game";

    std::vector<std::string> got;
    wait_for(
        [&] {
            c->poll_game_cmds();
            while (const char* text = game_b.read_msg())
                got.push_back(text);
            return got.size() >= 70;
        },
        10000);
    std::vector<std::string> expected;
    for (int i = 0; i < 70; ++i)
        expected.push_back(steam::pay_result_msg("b" + std::to_string(i), true));
    EXPECT_EQ(got, expected);
}

TEST(SteamDllApi, LateCallbacksDoNotReachAnOwnerThatIsGone)
{
    // The bridge's thread holds no reference to its library.
    bridge_folder folder("", "pin=0\npay_thread=late,1,300\npay_thread=later,0,350\n");
    EXPECT_EQ(run_owner(folder, L"thread_end 1"), 0);
    // Both calls were made and returned after the owner let go, and the
    // library stayed mapped under its thread until the process ended.
    EXPECT_EQ(folder.order(),
              (std::vector<std::string>{"attach", "owner_loaded", "steam_init", "owner_gone", "pay",
                                        "pay_done", "pay", "pay_done", "thread_end", "owner_end", "detach"}));
    const auto end = folder.events("owner_end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0]["delivered"].int_value(), 0);
}

TEST(SteamDllApi, ProcessEndsWithoutACrashWhileTheBridgesWorkerRuns)
{
    // A worker of the bridge's own, holding no reference to the library, runs
    // in its code after the owner is gone and until the process ends.
    bridge_folder folder("", "pin=0\nworker=20\n");
    EXPECT_EQ(run_owner(folder, L"tick 3"), 0);
    EXPECT_EQ(folder.order(), (std::vector<std::string>{"attach", "owner_loaded", "steam_init", "owner_gone",
                                                        "owner_end", "detach"}));
    int ticks_after_owner = 0;
    bool gone = false;
    for (const auto& e : folder.trace()) {
        gone = gone || e["ev"].string_value() == "owner_gone";
        ticks_after_owner += gone && e["ev"].string_value() == "tick" ? 1 : 0;
    }
    EXPECT_GE(ticks_after_owner, 3);
}

TEST(SteamConnector, WebGameOpensThePageThroughTheHook)
{
    bridge_folder folder("");
    std::vector<std::string> urls;
    HWND given = reinterpret_cast<HWND>(0x1234);
    auto c = connected(folder, "[game]\n", "[game]\napp_id=480\n",
                       [&](const std::string& url, std::shared_ptr<svr_cfgs>& cfgs, HWND* out) {
                           urls.push_back(url);
                           EXPECT_TRUE(cfgs);
                           *out = given;
                       });
    ASSERT_TRUE(c->is_web_game());
    EXPECT_EQ(folder.events("steam_init").at(0)["is_web_game"].int_value(), 1);
    HWND wnd = nullptr;
    EXPECT_TRUE(c->launch_game(L"C:\\game", L"http://main/?plat_params=%7B%7D&x=\u4E2D", SW_SHOW, &wnd));
    EXPECT_EQ(wnd, given);
    EXPECT_EQ(urls, std::vector<std::string>{"http://main/?plat_params=%7B%7D&x=\xE4\xB8\xAD"});

    // A hook that made no window is a failed launch.
    given = nullptr;
    wnd = reinterpret_cast<HWND>(1);
    EXPECT_FALSE(c->launch_game(L"", L"http://main/", SW_SHOW, &wnd));
    EXPECT_EQ(wnd, nullptr);
}

}  // namespace
