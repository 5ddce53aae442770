// The loader's chain from its start to the launch, driven with a connector
// that records what it is asked, a status line that records every text it
// shows, a package server on 127.0.0.1 and the process log.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connectors/ihost_connector.h"
#include "foundation/ini_parser.h"
#include "foundation/log.h"
#include "foundation/task_pool.h"
#include "foundation/win_handle.h"
#include "launcher/loader.h"
#include "launcher/self_replace.h"
#include "launcher/update_lock.h"
#include "net/connection.h"
#include "server_config/svr_cfgs.h"
#include "shell/loader_ui.h"
#include "tests/unit/net/test_server.h"
#include "tests/unit/support/message_box_answerer.h"
#include "tests/unit/support/temp_folder.h"
#include "tests/unit/support/tick_until.h"

namespace {

struct recording_connector : ihost_connector {
    std::vector<std::string> calls;
    bool connect_ok = true;

    bool connect() override
    {
        calls.push_back("connect");
        return connect_ok;
    }
    void notify_game_exit() override { calls.push_back("notify_game_exit"); }
    std::string platform() override
    {
        calls.push_back("platform");
        return "test";
    }
    std::string build_game_url(const std::filesystem::path&) override
    {
        calls.push_back("build_game_url");
        return "plat_params=%7B%7D";
    }
    void set_cmd_pipe(std::shared_ptr<pipe::share_mem_pipe_ab>) override { calls.push_back("set_cmd_pipe"); }
    bool launch_game(const std::wstring&, const std::wstring&, int, HWND* out_wnd) override
    {
        calls.push_back("launch_game");
        *out_wnd = nullptr;
        return true;
    }
    void set_parent_wnd(HWND) override { calls.push_back("set_parent_wnd"); }

    int count(const std::string& call) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c == call;
        return n;
    }
};

// The loading window's status line, keeping every text it was given.
struct tip_spy : ui::win_ui_text {
    tip_spy() : ui::win_ui_text(nullptr, nullptr, json11::Json()) {}
    void invalidate() override { shown.push_back(text); }
    std::vector<std::wstring> shown;
};

// A zip archive holding one stored file.
std::string stored_zip(const std::string& name, const std::string& data)
{
    std::string out;
    auto u16 = [&out](unsigned v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto size = static_cast<std::uint32_t>(data.size());
    auto entry_fields = [&] {
        u16(0);     // flags
        u16(0);     // stored
        u16(0);     // time
        u16(0x21);  // 1980-01-01
        u32(crc);
        u32(size);
        u32(size);
        u16(static_cast<unsigned>(name.size()));
        u16(0);  // extra
    };
    u32(0x04034b50);
    u16(20);
    entry_fields();
    out += name + data;
    const auto central = static_cast<std::uint32_t>(out.size());
    u32(0x02014b50);
    u16(20);
    u16(20);
    entry_fields();
    u16(0);  // comment
    u16(0);  // disk
    u16(0);  // internal attributes
    u32(0);  // external attributes
    u32(0);  // local header offset
    out += name;
    const auto central_size = static_cast<std::uint32_t>(out.size()) - central;
    u32(0x06054b50);
    u16(0);
    u16(0);
    u16(1);
    u16(1);
    u32(central_size);
    u32(central);
    u16(0);
    return out;
}

// Removes the pending WM_QUIT messages; how many there were.
int take_quits()
{
    int n = 0;
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        ++n;
    return n;
}

using test_support::message_box_answerer;

std::filesystem::path log_file()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    return std::filesystem::path(base) /
           (L"loader_chain_" + std::to_wstring(GetCurrentProcessId()) + L".log");
}

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string hex(HWND wnd)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(wnd)));
    return buf;
}

class LoaderChain : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        task_pool::attach();
        ui::ensure_gdiplus();
        std::filesystem::remove(log_file());
        log_init(log_file());  // every loader's log goes here
    }
    static void TearDownTestSuite()
    {
        task_pool::release();
        std::error_code ec;
        std::filesystem::remove(log_file(), ec);
    }
    void TearDown() override
    {
        https::allow_all();
        take_quits();
    }

    // A loader in a fresh folder whose config.ini and server shell document
    // are the given texts; start() is left to the test.
    std::shared_ptr<shell::loader> make(const std::string& local_ini, const std::string& shell_ini,
                                        const std::string& game_ini = "")
    {
        dir = std::make_unique<test_support::temp_folder>();
        std::ofstream(dir->path() / L"config.ini", std::ios::binary)
            << local_ini << "\n[web]\nreg_plugin_privileges=admin\n";
        auto svr = std::make_shared<svr_cfgs>();
        svr->shell_ini = ini_parser::from_text(shell_ini);
        svr->game_ini = ini_parser::from_text(game_ini);
        // One window for every run: Wine without a window manager takes seconds to withdraw one.
        static raii::unique_hwnd shared(CreateWindowExW(0, L"STATIC", L"main", WS_POPUP, 0, 0, 200, 100,
                                                        nullptr, nullptr, GetModuleHandleW(nullptr),
                                                        nullptr));
        main = shared.get();
        ShowWindow(main, SW_SHOWNA);
        connector = std::make_shared<recording_connector>();
        auto ui = std::make_shared<loader_ui>(main, dir->path() / L"none.json", dir->path() / L"none", "",
                                              Gdiplus::Color(0));
        tip = std::make_unique<tip_spy>();
        ui->tip = tip.get();
        statuses.clear();
        log_mark = read_file(log_file()).size();
        return std::make_shared<shell::loader>(main, dir->path(), L"", connector, "ruzevod.exe", svr, false,
                                               ui, [this](shell::load_status s) { statuses.push_back(s); });
    }

    // What was logged since the last make().
    std::string new_log() const { return read_file(log_file()).substr(log_mark); }

    bool launched(const shell::loader& l) const
    {
        return l.may_close && connector->count("launch_game") == 1;
    }

    // Serves the same small package for every request.
    net_test::server packages{[](net_test::conn& c) {
        if (c.read_request().empty())
            return;
        const std::string zip = stored_zip("readme.txt", "package");
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size()) +
               "\r\nConnection: close\r\n\r\n" + zip);
        c.close();
    }};
    // Like packages, but each answer waits until the test opens the gate.
    std::atomic<bool> gate_open{false};
    std::atomic<int> gated_served{0};
    net_test::server gated{[this](net_test::conn& c) {
        if (c.read_request().empty())
            return;
        for (int i = 0; i < 1000 && !gate_open; ++i)
            Sleep(10);
        const std::string zip = stored_zip("readme.txt", "package");
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size()) +
               "\r\nConnection: close\r\n\r\n" + zip);
        c.close();
        ++gated_served;
    }};
    std::unique_ptr<test_support::temp_folder> dir;
    HWND main = nullptr;
    std::shared_ptr<recording_connector> connector;
    std::unique_ptr<tip_spy> tip;
    std::vector<shell::load_status> statuses;
    std::size_t log_mark = 0;
};

TEST_F(LoaderChain, LauncherVersionDecidesTheSelfUpdate)
{
    struct row {
        const char* local;   // [shell] shell_ver of config.ini; null: missing
        const char* server;  // of the server configuration; null: missing
        int local_ver, server_ver;
        bool update;
    };
    const row rows[] = {
        {nullptr, nullptr, 0, 0, false}, {"3", "3", 3, 3, false},  // equal
        {"3", "4", 3, 4, true},                                    // greater
        {"4", "3", 4, 3, false},         {nullptr, "1", 0, 1, true},
        {"0", "abc", 0, 0, false},  // not a number on the server
        {"2", "", 2, 0, false},          {"abc", "1", 0, 1, true},
        {nullptr, "-1", 0, -1, false},   {"-1", nullptr, -1, 0, true},
        {"7abc", "7", 7, 7, false},  // leading digits count
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("local ") + (r.local ? r.local : "<none>") + ", server " +
                     (r.server ? r.server : "<none>"));
        const int hits = packages.hits();
        auto l = make(r.local ? std::string("[shell]\nshell_ver=") + r.local : "",
                      (r.server ? std::string("[shell]\nshell_ver=") + r.server + "\n" : "[shell]\n") +
                          "shell_url=" + packages.url("/shell.zip") + "\n");
        l->start();
        // Without an update the chain reaches the host connection at once.
        EXPECT_EQ(connector->count("connect"), r.update ? 0 : 1);
        EXPECT_NE(new_log().find("svr_shell_ver:" + std::to_string(r.server_ver) +
                                 ", local_shell_ver:" + std::to_string(r.local_ver)),
                  std::string::npos)
            << new_log();
        // A package that cannot replace the launcher leaves the chain going on.
        ASSERT_TRUE(test_support::tick_until([&] { return launched(*l); }));
        EXPECT_EQ(packages.hits() - hits, r.update ? 1 : 0);
        EXPECT_EQ(connector->count("connect"), 1);
        EXPECT_EQ(tip->shown.front(), L"检查微端版本");
        EXPECT_EQ(take_quits(), 0);
    }
}

TEST_F(LoaderChain, SelfUpdateLooksForTheShellName)
{
    // The package holds no launcher: the name looked for is in the log.
    for (const char* name : {"", "game_shell.exe"}) {
        SCOPED_TRACE(name);
        const std::string key = *name ? std::string("shell_name=") + name + "\n" : "";
        auto l = make("[shell]\nshell_ver=1",
                      "[shell]\nshell_ver=2\nshell_url=" + packages.url("/p.zip") + "\n" + key);
        l->start();
        ASSERT_TRUE(test_support::tick_until([&] { return launched(*l); }));
        const std::string expected = *name ? name : "ruzevod.exe";
        const std::string log = new_log();
        const auto failed = log.find("解压微端失败！err:");
        ASSERT_NE(failed, std::string::npos) << log;
        EXPECT_NE(log.substr(failed, log.find('\n', failed) - failed).find(expected), std::string::npos)
            << log;
    }
}

TEST_F(LoaderChain, GamePackageVersionDecidesTheDownload)
{
    struct row {
        const char* local;
        const char* server;
        bool download;
    };
    const row rows[] = {
        {nullptr, nullptr, false}, {"2", "2", false},      {"1", "2", true},
        {"abc", "1", true},        {nullptr, "-1", false}, {nullptr, "1", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("local ") + (r.local ? r.local : "<none>") + ", server " +
                     (r.server ? r.server : "<none>"));
        const int hits = packages.hits();
        auto l = make(r.local ? std::string("[game]\npkg_ver=") + r.local : "", "",
                      (r.server ? std::string("[game]\npkg_ver=") + r.server + "\n" : "[game]\n") +
                          "pkg_url=" + packages.url("/game.zip") + "\n");
        l->start();
        EXPECT_EQ(statuses.size(), r.download ? 1u : 0u);
        ASSERT_TRUE(test_support::tick_until([&] { return launched(*l); }));
        EXPECT_EQ(packages.hits() - hits, r.download ? 1 : 0);
        // A downloaded package records the server's text as it stands.
        if (r.download) {
            EXPECT_EQ(ini_parser::from_file(dir->path() / L"config.ini")->get("game", "pkg_ver", ""),
                      r.server);
            EXPECT_TRUE(std::filesystem::exists(dir->path() / L"res" / L"readme.txt"));
        }
    }
}

TEST_F(LoaderChain, EnvironmentTextOnlyForExactlyTrue)
{
    for (const char* value : {"true", "True", "TRUE", "1", ""}) {
        SCOPED_TRACE(value);
        auto l = make("", "", std::string("[game]\nneed_d3d_support=") + value + "\n");
        l->start();
        ASSERT_FALSE(tip->shown.empty());
        std::vector<std::wstring> expected{L"检查微端版本"};
        if (std::string(value) == "true")
            expected.insert(expected.begin(), L"检查游戏运行的必要环境");
        EXPECT_EQ(std::vector<std::wstring>(tip->shown.begin(), tip->shown.begin() + expected.size()),
                  expected);
        ASSERT_TRUE(test_support::tick_until([&] { return launched(*l); }));
    }
}

TEST_F(LoaderChain, LaunchHidesTheMainWindowWithItsHandleInHex)
{
    auto l = make("", "");
    l->start();
    ASSERT_TRUE(test_support::tick_until([&] { return launched(*l); }));
    EXPECT_EQ(connector->calls, (std::vector<std::string>{"connect", "platform", "build_game_url",
                                                          "set_cmd_pipe", "launch_game", "set_parent_wnd"}));
    EXPECT_FALSE(IsWindowVisible(main));
    const std::string log = new_log();
    const std::string key = "hide main_wnd=";
    const auto at = log.find(key);
    ASSERT_NE(at, std::string::npos) << log;
    const auto value = at + key.size();
    EXPECT_EQ(log.substr(value, log.find_first_of("\r\n", value) - value), hex(main));
}

TEST_F(LoaderChain, HostThatWillNotConnectEndsTheRunOnce)
{
    auto l = make("", "");
    connector->connect_ok = false;
    {
        message_box_answerer answer;
        l->start();
        Sleep(50);
        EXPECT_EQ(answer.caption, L"错误提示");
        EXPECT_EQ(answer.text, L"连接大厅失败");
    }
    EXPECT_EQ(connector->calls, (std::vector<std::string>{"connect", "notify_game_exit"}));
    EXPECT_TRUE(l->closing);
    EXPECT_FALSE(l->may_close);
    EXPECT_EQ(take_quits(), 1);
    // Nothing further runs, and a later close request finds the run ending.
    test_support::tick_until([] { return false; }, std::chrono::seconds(1));
    l->request_close();
    EXPECT_EQ(connector->count("notify_game_exit"), 1);
    EXPECT_EQ(take_quits(), 0);
    EXPECT_EQ(connector->count("launch_game"), 0);
}

// A loader dropped while one of its transfers runs: the transfer's completion
// finds it gone and is ignored, so nothing of the chain goes on (no unpack
// recorded, no launch, no message box) and nothing calls into freed memory.
TEST_F(LoaderChain, LoaderGoneWhileATransferRunsIgnoresItsCompletion)
{
    struct row {
        const char* name;
        std::string local_ini, shell_ini, game_ini;
        const wchar_t* drop_at;  // the status shown while the transfer runs
        bool gate;               // the server holds its answer until the loader is gone
        const char* section;     // this setting of config.ini stays as it was
        const char* key;
        const char* before;
    };
    const std::string url = gated.url("/p.zip");
    const row rows[] = {
        {"game package download", "[game]\npkg_ver=1", "", "[game]\npkg_ver=2\npkg_url=" + url + "\n",
         L"更新游戏客户端...", true, "game", "pkg_ver", "1"},
        {"game package unpack", "[game]\npkg_ver=1", "", "[game]\npkg_ver=2\npkg_url=" + url + "\n",
         L"解压游戏客户端...", false, "game", "pkg_ver", "1"},
        {"runtime package download", "", "", "[shell-libs]\nie_ver=2\nie_url=" + url + "\n",
         L"更新游戏运行资源...", true, "shell-libs", "ie_ver", ""},
        {"launcher update download", "[shell]\nshell_ver=1", "[shell]\nshell_ver=2\nshell_url=" + url + "\n",
         "", L"更新微端...", true, "shell", "shell_ver", "1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        gate_open = !r.gate;
        const int served = gated_served;
        auto l = make(r.local_ini, r.shell_ini, r.game_ini);
        l->start();
        auto shown = [&] {
            return std::find(tip->shown.begin(), tip->shown.end(), r.drop_at) != tip->shown.end();
        };
        ASSERT_TRUE(test_support::tick_until(shown));
        const std::weak_ptr<shell::loader> weak = l;
        l.reset();
        ASSERT_TRUE(weak.expired());

        gate_open = true;
        ASSERT_TRUE(test_support::tick_until([&] { return gated_served > served; }));
        test_support::tick_until([] { return false; },
                                 std::chrono::seconds(1));  // the completions arrive and find nothing

        EXPECT_EQ(connector->count("launch_game"), 0);
        EXPECT_EQ(take_quits(), 0);
        EXPECT_EQ(ini_parser::from_file(dir->path() / L"config.ini")->get(r.section, r.key, ""), r.before);
    }
}

// Holds a folder's update lock on a thread of its own, as another launcher of
// the folder does while it updates it.
class other_launcher_updating {
public:
    explicit other_launcher_updating(const std::filesystem::path& dir)
        : thread_([this, dir] {
              auto lock = shell::update_lock::acquire(dir, 0);
              held_.set_value(lock.held());
              end_.get_future().wait();
          })
    {
    }
    ~other_launcher_updating()
    {
        end_.set_value();
        thread_.join();
    }
    bool held() { return held_.get_future().get(); }

private:
    std::promise<bool> held_;
    std::promise<void> end_;
    std::thread thread_;
};

// True when a thread other than this one can take the folder's lock at once.
bool lock_is_free(const std::filesystem::path& dir)
{
    bool held = false;
    std::thread([&] { held = shell::update_lock::acquire(dir, 0).held(); }).join();
    return held;
}

// While another launcher of the folder updates it, this one's self-update
// leaves that update's staging folder alone and the chain goes on to the
// launch; with the folder free the update takes the lock and lets it go at its
// end (here a package without the launcher).
TEST_F(LoaderChain, SelfUpdateGivesWayToAnotherLauncherOfTheFolder)
{
    for (const bool other_updating : {true, false}) {
        SCOPED_TRACE(other_updating ? "another launcher updates the folder" : "the folder is free");
        const int hits = packages.hits();
        auto l =
            make("[shell]\nshell_ver=1", "[shell]\nshell_ver=2\nshell_url=" + packages.url("/p.zip") + "\n");
        const auto theirs = shell::self_pkg_staging_dir(dir->path()) / L"theirs.dll";
        std::filesystem::create_directories(theirs.parent_path());
        std::ofstream(theirs) << "being unpacked";
        std::optional<other_launcher_updating> other;
        if (other_updating) {
            other.emplace(dir->path());
            ASSERT_TRUE(other->held());
        }

        l->start();
        ASSERT_TRUE(test_support::tick_until([&] { return launched(*l); }));
        EXPECT_EQ(packages.hits() - hits, 1);
        const std::string log = new_log();
        EXPECT_EQ(log.find("self-update skipped: another launcher of this folder is updating it") !=
                      std::string::npos,
                  other_updating)
            << log;
        EXPECT_EQ(log.find("解压微端失败！err:") != std::string::npos, !other_updating) << log;
        EXPECT_EQ(std::filesystem::exists(theirs), other_updating);
        other.reset();
        EXPECT_TRUE(lock_is_free(dir->path()));
    }
}

}  // namespace
