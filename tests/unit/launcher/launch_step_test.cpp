// The loader's launch step with a connector that starts the fake game as a
// process: the order of the connector calls, the command, the pipe the game
// joins, the windows, and a failed launch.

#include "connectors/ihost_connector.h"
#include "connectors/share_mem_pipe_ab.h"
#include "foundation/ini_parser.h"
#include "foundation/json11.h"
#include "foundation/win_handle.h"
#include "launcher/loader.h"
#include "server_config/qos_report.h"
#include "server_config/svr_cfgs.h"
#include "tests/unit/support/child_process.h"
#include "tests/unit/support/message_box_answerer.h"
#include "tests/unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using test_support::exe_dir;
using test_support::json_lines;

// Each wide char is cast to char, keeping only its low byte; the commands and paths compared
// through it are plain ASCII.
std::string utf8(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w)
        s += static_cast<char>(c);  // paths and commands here are ASCII
    return s;
}

// EnumWindows state: the owning process and optional class to match, and the first window found.
struct window_search {
    DWORD pid;
    const wchar_t* cls;  // null: any class
    HWND found;
};

// EnumWindows callback; returning FALSE stops the enumeration at the first visible window of the
// process with the wanted class.
BOOL CALLBACK match_window(HWND wnd, LPARAM lp)
{
    auto* search = reinterpret_cast<window_search*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(wnd, &owner);
    wchar_t cls[64] = {};
    // A longer class name is cut to 63 chars, so such a class can never equal the wanted one.
    GetClassNameW(wnd, cls, 64);
    if (owner == search->pid && IsWindowVisible(wnd) && (!search->cls || std::wstring(cls) == search->cls)) {
        search->found = wnd;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of the process (of the class), or null.
HWND visible_window_of(DWORD pid, const wchar_t* cls = nullptr)
{
    window_search s{pid, cls, nullptr};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// Starts the fake game with the launcher's command, like a connector that
// runs the game's executable.
class process_connector : public ihost_connector {
public:
    // Each override first records its name in calls; the tests compare that list to check the
    // order the loader calls them in.
    std::string platform() override
    {
        calls.push_back("platform");
        return "testplat";
    }
    std::string build_game_url(const fs::path& game_dir) override
    {
        calls.push_back("build_game_url");
        url_game_dir = game_dir;
        // url is returned unchanged; tests put the fake game's record and script paths in it.
        return url;
    }
    void set_cmd_pipe(std::shared_ptr<pipe::share_mem_pipe_ab> p) override
    {
        calls.push_back("set_cmd_pipe");
        pipe = p;
    }
    void set_parent_wnd(HWND wnd) override
    {
        calls.push_back("set_parent_wnd");
        parent = wnd;
    }
    bool launch_game(const std::wstring& exe, const std::wstring& cmd, int show, HWND* out_wnd) override
    {
        calls.push_back("launch_game");
        launch_exe = exe;
        launch_cmd = cmd;
        launch_show = show;
        // With fail set nothing starts, and the last error is set before returning false, so the
        // loader takes its failure path with game_wnd left unset.
        if (fail) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        // exe is only recorded. What runs is fake_game.exe next to the test binary, with the
        // loader's command after its quoted path.
        std::wstring line = L"\"" + (exe_dir() / L"fake_game.exe").wstring() + L"\" " + cmd;
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        process.reset(pi.hProcess);
        const raii::unique_handle thread(pi.hThread);  // not needed
        *out_wnd = nullptr;
        // Waits up to 10 s for the game to go idle, then polls 200 times at 50 ms for its first
        // visible window. No window within that time counts as a failed launch.
        WaitForInputIdle(process.get(), 10000);
        for (int i = 0; i < 200 && !*out_wnd; ++i, Sleep(50))
            *out_wnd = visible_window_of(pi.dwProcessId);
        return *out_wnd != nullptr;
    }

    // Gives the game up to 10 s to end by itself, then ends it with exit code 99, so a game a test
    // left running does not outlive the connector.
    ~process_connector() override
    {
        // Only a game this connector started, and only when it is still there.
        if (process && WaitForSingleObject(process.get(), 10000) == WAIT_TIMEOUT)
            TerminateProcess(process.get(), 99);
    }

    std::vector<std::string> calls;
    // The default address sends an empty JSON object, percent-encoded, as plat_params.
    std::string url = "plat_params=%7B%7D";
    bool fail = false;
    fs::path url_game_dir;
    std::wstring launch_exe, launch_cmd;
    // Stays -1 until launch_game records the show command it was given.
    int launch_show = -1;
    std::shared_ptr<pipe::share_mem_pipe_ab> pipe;
    HWND parent = nullptr;
    raii::unique_handle process;
};

// Only game_ini is filled; the loader takes pkg_path from its [game] section.
std::shared_ptr<svr_cfgs> server_config(const std::string& game_ini)
{
    auto svr = std::make_shared<svr_cfgs>();
    svr->game_ini = ini_parser::from_text(game_ini);
    return svr;
}

// The launcher's main window stand-in.
raii::unique_hwnd make_main_window()
{
    // Created visible so the tests can see whether the launch hides it.
    raii::unique_hwnd wnd(CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                          100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    return wnd;
}

void pump_messages()
{
    MSG msg;
    // Drains and dispatches this thread's queue so the windows it owns keep answering while the
    // test waits.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

using test_support::message_box_answerer;

}  // namespace

TEST(LaunchStep, StartsTheGameOverAFreshPipeAndHandsOverTheWindows)
{
    test_support::temp_folder tmp;
    const fs::path record = tmp.path() / "record.jsonl";
    const fs::path script = tmp.path() / "script.txt";
    // Script for the fake game: once it joins the pipe it sends this one command.
    std::ofstream(script, std::ios::binary) << "send {\"cmd\":\"pay\",\"param\":\"p\"}\n";

    auto connector = std::make_shared<process_connector>();
    connector->url =
        "plat_params=%7B%7D&fake_record=" + utf8(record.wstring()) + "&fake_script=" + utf8(script.wstring());
    auto main_wnd = make_main_window();
    // An empty QoS address leaves no qos suffix, so the command must end with the key.
    qos::Report::instance()->qos_url.clear();
    auto l =
        std::make_shared<shell::loader>(main_wnd.get(), tmp.path(), L"", connector, "ruzevod.exe",
                                        server_config("[game]\npkg_path=game\n"), false, nullptr, nullptr);
    l->launch_game();

    // The platform comes first because the key is derived from it. The url is built from the game
    // folder, and the pipe is handed over before the launch. The parent window is set only after a
    // launch that produced a window.
    EXPECT_EQ(connector->calls, (std::vector<std::string>{"platform", "build_game_url", "set_cmd_pipe",
                                                          "launch_game", "set_parent_wnd"}));
    // pkg_path "game" resolves to res/game, which is both the folder given to build_game_url and
    // the exe given to launch_game.
    EXPECT_EQ(connector->url_game_dir, tmp.path() / L"res" / L"game");
    EXPECT_EQ(fs::path(connector->launch_exe), tmp.path() / L"res" / L"game");
    EXPECT_EQ(connector->launch_show, SW_SHOW);

    // Without QoS the command ends with the key: 32 lowercase hex digits.
    const std::string cmd = utf8(connector->launch_cmd);
    std::smatch m;
    // Group 1 must equal the url exactly, so the loader inserts nothing between the url and
    // "&cmd_pipe_key=".
    ASSERT_TRUE(std::regex_match(cmd, m, std::regex("(.*)&cmd_pipe_key=([0-9a-f]{32})"))) << cmd;
    EXPECT_EQ(m[1].str(), connector->url);
    const std::string key = m[2].str();

    ASSERT_TRUE(l->cmd_pipe);
    EXPECT_EQ(connector->pipe, l->cmd_pipe);
    EXPECT_TRUE(l->cmd_pipe->ok());

    // The game's window is watched and is the connector's parent now; the
    // main window is hidden and may close.
    ASSERT_NE(l->game_wnd, nullptr);
    EXPECT_EQ(connector->parent, l->game_wnd);
    EXPECT_FALSE(IsWindowVisible(main_wnd.get()));
    EXPECT_TRUE(l->may_close);
    EXPECT_FALSE(l->closing);

    // The game joined the pipe named by the key: its command reaches us, ours reaches it.
    std::string got;
    // Polls side a for up to 20 s: the game's command arrives there, and side b carries ours back
    // to it.
    for (DWORD start = GetTickCount(); got.empty() && GetTickCount() - start < 20000; Sleep(20))
        if (const char* text = l->cmd_pipe->a.read_msg())
            got = text;
    EXPECT_EQ(got, R"({"cmd":"pay","param":"p"})");
    ASSERT_TRUE(l->cmd_pipe->b.write_msg(R"({"cmd":"on_steam_pay","errcode":0})"));
    // Once the exit command reaches the fake game, its window should close; the loop below waits
    // up to 30 s for that while pumping messages.
    ASSERT_TRUE(l->cmd_pipe->b.write_msg(R"({"cmd":"exit"})"));
    for (DWORD start = GetTickCount(); IsWindow(l->game_wnd) && GetTickCount() - start < 30000; Sleep(50))
        pump_messages();
    EXPECT_FALSE(IsWindow(l->game_wnd)) << "the window the timer hook watches goes away";

    // The record's first event holds the key the game used, which must match the command line. A
    // rings event with both a and b true shows that the game opened both sides. The recv events
    // list what it read, in order.
    const auto events = json_lines(record);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["key"].string_value(), key);
    std::vector<std::string> received;
    bool rings = false;
    for (const auto& e : events) {
        if (e["event"].string_value() == "rings")
            rings = e["a"].bool_value() && e["b"].bool_value();
        if (e["event"].string_value() == "recv")
            received.push_back(e["text"].string_value());
    }
    EXPECT_TRUE(rings);
    EXPECT_EQ(received,
              (std::vector<std::string>{R"({"cmd":"on_steam_pay","errcode":0})", R"({"cmd":"exit"})"}));
}

TEST(LaunchStep, QosSuffixFollowsTheKeyAndEveryLaunchHasItsOwnKey)
{
    test_support::temp_folder tmp;
    auto connector = std::make_shared<process_connector>();
    connector->url = "u=1&fake_record=" + utf8((tmp.path() / "record.jsonl").wstring()) + "&fake_script=none";
    auto main_wnd = make_main_window();
    auto* report = qos::Report::instance();
    report->qos_url = "http://127.0.0.1:9/qos";
    auto l = std::make_shared<shell::loader>(main_wnd.get(), tmp.path(), L"", connector, "ruzevod.exe",
                                             server_config("[game]\n"), true, nullptr, nullptr);
    l->launch_game();
    const std::string first = utf8(connector->launch_cmd);
    // qos_info() is read while the address is still set; the first command must end with exactly
    // this text.
    const std::string qos = report->qos_info();
    report->qos_url.clear();

    ASSERT_FALSE(qos.empty());
    ASSERT_GT(first.size(), qos.size());
    EXPECT_EQ(first.substr(first.size() - qos.size()), qos);
    // An empty pkg_path makes res itself the game folder.
    EXPECT_EQ(fs::path(connector->launch_exe), tmp.path() / L"res") << "empty pkg_path: res itself";
    EXPECT_TRUE(IsWindowVisible(main_wnd.get())) << "keep_running leaves the main window alone";
    EXPECT_TRUE(l->may_close);

    const auto first_pipe = l->cmd_pipe;
    // Asks the first fake game to close before the second launch, so it does not linger.
    PostMessageW(l->game_wnd, WM_CLOSE, 0, 0);
    Sleep(5);  // the next key comes from a later millisecond
    l->launch_game();
    EXPECT_NE(l->cmd_pipe, first_pipe) << "a new pipe per launch";
    const std::regex key_re("&cmd_pipe_key=([0-9a-f]{32})");
    std::smatch a, b;
    const std::string second = utf8(connector->launch_cmd);
    ASSERT_TRUE(std::regex_search(first, a, key_re));
    ASSERT_TRUE(std::regex_search(second, b, key_re));
    // The keys differ because the millisecond part of the digest input differs between the two
    // launches.
    EXPECT_NE(a[1].str(), b[1].str());
    PostMessageW(l->game_wnd, WM_CLOSE, 0, 0);
}

TEST(LaunchStep, FailedLaunchShowsTheMessageAndKeepsMayCloseClear)
{
    test_support::temp_folder tmp;
    auto connector = std::make_shared<process_connector>();
    connector->fail = true;
    auto main_wnd = make_main_window();
    // keep_running: the failure must not post WM_QUIT into the test's queue.
    auto l = std::make_shared<shell::loader>(main_wnd.get(), tmp.path(), L"", connector, "ruzevod.exe",
                                             server_config("[game]\n"), true, nullptr, nullptr);
    {
        // Captures the message box the failed launch shows; the Sleep gives it time to appear
        // before the caption and text are checked.
        message_box_answerer answer;
        l->launch_game();
        Sleep(100);
        EXPECT_EQ(answer.caption, L"错误提示");
        EXPECT_EQ(answer.text, L"启动游戏失败！");
    }
    // After a failed launch may_close stays clear, closing is set and there is no game window,
    // while the pipe made before the launch remains.
    EXPECT_FALSE(l->may_close);
    EXPECT_TRUE(l->closing);
    EXPECT_EQ(l->game_wnd, nullptr);
    EXPECT_TRUE(l->cmd_pipe) << "the pipe was made before the launch";
    EXPECT_EQ(connector->calls.back(), "launch_game") << "no parent window after a failure";
}
