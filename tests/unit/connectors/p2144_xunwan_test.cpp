// The 2144 and Xunwan connectors: command lines, the main page address, the
// WM_COPYDATA records as the stand-in host window receives them, a host that
// hangs or is gone, and which connector ends the run on a closed game window.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "connectors/p2144_connector.h"
#include "connectors/xunwan_connector.h"
#include "server_config/svr_cfgs.h"
#include "tests/unit/support/child_process.h"
#include "tests/unit/support/temp_folder.h"

namespace {

using namespace test_support;

// Builds a config whose only content is the given shell ini text, so each row can set its own
// main_page_url and app_plat_params_name.
std::shared_ptr<svr_cfgs> config(const std::string& shell_ini)
{
    auto c = std::make_shared<svr_cfgs>();
    c->shell_ini = ini_parser::from_text(shell_ini);
    return c;
}

template <typename Connector>
std::shared_ptr<Connector> make()
{
    // Both connector types are built with default-constructed game-url and launcher callbacks and
    // the platform name "zyplat".
    return std::make_shared<Connector>(shell_connector::game_url_fn(), shell_connector::launcher_fn(),
                                       "zyplat", "", "");
}

// The stand-in host window in a process of its own.
struct host_program {
    // Starts the host program with its hwnd and record files in a fresh temp folder. It then
    // polls, with a bound of 15000, until the host has written its window handle.
    explicit host_program(const std::wstring& extra = L"")
        : hwnd_file(dir.path() / L"hwnd.txt"),
          record(dir.path() / L"record.jsonl"),
          process(exe_dir() / L"p2144_host.exe",
                  L"--hwnd-file=" + hwnd_file.wstring() + L" --record=" + record.wstring() + L" " + extra)
    {
        std::string text;
        wait_for(
            [&] {
                text = read_file(hwnd_file);
                return !text.empty();
            },
            15000);
        // The handle is read as decimal text, so wnd stays 0 when the host never wrote it, which
        // the tests check first.
        wnd = static_cast<int>(std::strtoul(text.c_str(), nullptr, 10));
    }
    // The record file holds one JSON object per line; lines with an "event" member are host
    // notices such as "hung", and the rest are received messages.
    std::vector<json11::Json> messages() const
    {
        std::vector<json11::Json> out;
        for (const auto& j : json_lines(record))
            if (j["event"].is_null())
                out.push_back(j);
        return out;
    }
    bool has_event(const std::string& name) const
    {
        for (const auto& j : json_lines(record))
            if (j["event"].string_value() == name)
                return true;
        return false;
    }

    // dir is declared before the paths and the process, so it is built first and the initializer
    // list can use dir.path(); the process is destroyed before the folder.
    test_support::temp_folder dir;
    std::filesystem::path hwnd_file, record;
    child_process process;
    int wnd = 0;
};

TEST(P2144Record, TextIsCutAtACodePointAndLengthCountsWhatWasSent)
{
    const std::string smile = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units, four bytes
    const std::string zhong = "\xE4\xB8\xAD";      // one unit, three bytes
    auto times = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += s;
        return r;
    };
    // units is how many nonzero UTF-16 units end up in the 512-unit text field; length is the byte
    // count of the UTF-8 those units came from.
    struct row {
        std::string text;
        std::size_t units;
        std::int32_t length;
    };
    // 600 "a" are cut to 511 units, which keeps the last unit zero. 509 "a" plus a surrogate pair
    // fill 511 units exactly, so length is 509 + 4. With 510 "a" the pair would need units 511 and
    // 512, so it is dropped and length stays 510. 300 smiles give 255 pairs: 510 units and 1020
    // bytes.
    const row rows[] = {
        {"", 0, 0},
        {"tok-1", 5, 5},
        {zhong + "a", 2, 4},
        {times("a", 511), 511, 511},
        {times("a", 600), 511, 511},
        {times(zhong, 600), 511, 511 * 3},
        {times("a", 509) + smile, 511, 509 + 4},  // the pair fits exactly
        {times("a", 510) + smile, 510, 510},      // it would not: dropped whole
        {times(smile, 300), 510, 255 * 4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text.substr(0, 16) + " (" + std::to_string(r.text.size()) + " bytes)");
        const p2144::copydata_record rec = p2144::make_record(p2144::hello_code, r.text);
        EXPECT_EQ(rec.code, 2);
        std::size_t units = 0;
        // Counts units up to the first zero, at most 512; the loop after requires every later unit
        // to be zero too.
        while (units < 512 && rec.text[units])
            ++units;
        EXPECT_EQ(units, r.units);
        EXPECT_EQ(rec.length, r.length);
        for (std::size_t i = units; i < 512; ++i)
            ASSERT_EQ(rec.text[i], 0) << "unit " << i;
        if (units) {
            // The last kept unit must not be a high surrogate (0xD800 to 0xDBFF), which would mean
            // a pair was split.
            EXPECT_FALSE(rec.text[units - 1] >= 0xD800 && rec.text[units - 1] <= 0xDBFF) << "half a pair";
        }
    }
    // Fixes the layout: a 4-byte code, 512 UTF-16 units (1024 bytes) from offset 4, then the
    // length at 1028, for the 1032 bytes the host reports as cb.
    EXPECT_EQ(offsetof(p2144::copydata_record, text), 4u);
    EXPECT_EQ(offsetof(p2144::copydata_record, length), 1028u);
}

TEST(P2144Connector, CommandLineParametersReachTheMainPage)
{
    struct row {
        const char* shell_ini;
        const char* cmd_line;
        const char* url;
        bool need_window;
    };
    // --name=value items become query pairs appended with ? or &, depending on whether the page
    // address already has a query, and fcext keeps its inner =. Among these rows only source=FC in
    // upper case drops the window. In the last row the platform value s9 comes before the token.
    const row rows[] = {
        {"[shell]\nmain_page_url=http://h/main\n", "--token=t1 --source=FC --fcext=e1",
         "http://h/main?token=t1&source=FC&fcext=e1", false},
        {"[shell]\nmain_page_url=http://h/main?a=1\n", "--token=t1 --source=web",
         "http://h/main?a=1&token=t1&source=web", true},
        {"[shell]\nmain_page_url=http://h/main\n", "--source=fc --fcext=x=y",
         "http://h/main?source=fc&fcext=x=y", true},
        {"[shell]\nmain_page_url=http://h/main\n", "", "http://h/main", true},
        // The plain connector's platform parameters come first.
        {"[shell]\nmain_page_url=http://h/m\napp_plat_params_name=sid\n", "--token=t2",
         "http://h/m?sid=s9&token=t2", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cmd_line);
        auto c = make<p2144_connector>();
        c->set_svr_cfgs(config(r.shell_ini));
        c->add_plat_param_values({"s9"});
        c->parse_cmd_line(r.cmd_line);
        EXPECT_EQ(c->get_main_page_url(), r.url);
        EXPECT_EQ(c->need_window(), r.need_window);
        // None of these command lines has --winid, so there is never a host window.
        EXPECT_EQ(c->host_wnd(), nullptr);
    }
}

TEST(P2144Connector, HostWindowGetsTheTokenThenTheExitRecords)
{
    host_program host;
    ASSERT_NE(host.wnd, 0) << "the host did not start";

    auto c = make<p2144_connector>();
    // winid carries the host's window handle in decimal; the token ends in a multibyte character,
    // to check its conversion to UTF-16.
    c->parse_cmd_line("--winid=" + std::to_string(host.wnd) + " --token=tk\xE4\xB8\xAD --source=FC");
    EXPECT_EQ(c->host_wnd(), reinterpret_cast<HWND>(static_cast<std::intptr_t>(host.wnd)));
    // The parent window is set after the hello went out, so only the later records carry it as
    // wParam.
    c->set_parent_wnd(reinterpret_cast<HWND>(0x10234));
    c->notify_game_exit();
    c->on_shell_exit();
    EXPECT_TRUE(take_quit_message()) << "a closed game window ends a run started by the host";

    const auto got = host.messages();
    // Three records: the hello with the token from parse_cmd_line, then one record each from
    // notify_game_exit and on_shell_exit, both with code 1 and text "1".
    ASSERT_EQ(got.size(), 3u);
    // The hello goes out before the launcher has a window: wParam 0.
    EXPECT_EQ(got[0].dump(), R"({"cb": 1032, "code": 2, "last_unit": 20013, "length": 5, "rec_code": 2, )"
                             R"("tail_zero": true, "text": "tk)"
                             "\xE4\xB8\xAD"
                             R"(", "units": 3, "wparam": 0})");
    for (int i : {1, 2}) {
        EXPECT_EQ(got[i]["code"].int_value(), 1);
        EXPECT_EQ(got[i]["rec_code"].int_value(), 1);
        EXPECT_EQ(got[i]["text"].string_value(), "1");
        EXPECT_EQ(got[i]["length"].int_value(), 1);
        EXPECT_EQ(got[i]["wparam"].int_value(), 0x10234);
    }
}

TEST(P2144Connector, WithoutHostNothingIsSentAndClosingDoesNotQuit)
{
    // An empty, missing, non-numeric or zero winid all leave no host window, and without one
    // on_shell_exit posts no quit.
    for (const char* cmd : {"", "--winid=", "--winid=abc", "--winid=0 --token=t"}) {
        SCOPED_TRACE(cmd);
        auto c = make<p2144_connector>();
        c->parse_cmd_line(cmd);
        EXPECT_EQ(c->host_wnd(), nullptr);
        c->on_shell_exit();
        EXPECT_FALSE(take_quit_message());
    }
}

TEST(P2144Connector, HungOrVanishedHostDoesNotHoldTheThread)
{
    // The host is started with --hung=60000, and the test waits until it records its hung event,
    // so the sends below reach a window that does not answer.
    host_program host(L"--hung=60000");
    ASSERT_NE(host.wnd, 0);
    ASSERT_TRUE(wait_for([&] { return host.has_event("hung"); }, 10000));

    auto c = make<p2144_connector>();
    const auto start = std::chrono::steady_clock::now();
    c->parse_cmd_line("--winid=" + std::to_string(host.wnd) + " --token=t");
    c->notify_game_exit();
    const auto hung_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // The hello and the exit record may each wait up to send_timeout_ms, so two timeouts plus 2000
    // ms of slack bound the whole call sequence.
    EXPECT_LT(hung_ms, 2 * static_cast<long long>(p2144::send_timeout_ms) + 2000);

    // Once the host is gone, a send returns at once.
    TerminateProcess(host.process.handle(), 0);
    WaitForSingleObject(host.process.handle(), 10000);
    // Waits until the handle no longer names a window, so the next send fails at once instead of
    // running into the timeout.
    ASSERT_TRUE(wait_for([&] { return !IsWindow(c->host_wnd()); }, 10000));
    const auto gone_start = std::chrono::steady_clock::now();
    c->on_shell_exit();
    EXPECT_LT(std::chrono::steady_clock::now() - gone_start,
              std::chrono::milliseconds(p2144::send_timeout_ms - 500));
    EXPECT_TRUE(take_quit_message());
    // The hung host recorded no message before it was killed.
    EXPECT_TRUE(host.messages().empty());
}

TEST(XunwanConnector, LoginAddressDecidesWindowAndEndOfRun)
{
    struct row {
        const char* cmd_line;
        const char* login_url;
        const char* referfrom;
    };
    // Items are name=value pairs split at spaces; quotes around a value or around a whole item are
    // removed. A quoted value with a space keeps only the part before the space ("s 2" gives "s"),
    // and an empty login_url counts as none.
    const row rows[] = {
        {"login_url=http://x.example/login?a=1&b=2 referfrom=site", "http://x.example/login?a=1&b=2", "site"},
        {"login_url=\"http://x.example/login?a=1\" referfrom=\"s 2\"", "http://x.example/login?a=1", "s"},
        {"\"login_url=http://q.example/\"", "http://q.example/", ""},
        {"referfrom=abc", "", "abc"},
        {"login_url= referfrom=", "", ""},
        {"", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cmd_line);
        auto c = make<xunwan_connector>();
        c->set_svr_cfgs(config("[shell]\nmain_page_url=http://h/main\n"));
        c->read_params(r.cmd_line);
        EXPECT_EQ(c->login_url(), r.login_url);
        EXPECT_EQ(c->referfrom(), r.referfrom);
        const bool has_login = *r.login_url != '\0';
        // With a login address the connector needs no window of its own and on_shell_exit posts a
        // quit; without one it needs a window and closing does not quit.
        EXPECT_EQ(c->need_window(), !has_login);
        EXPECT_EQ(c->get_main_page_url(), "http://h/main") << "the page address is the plain connector's";
        c->on_shell_exit();
        EXPECT_EQ(take_quit_message(), has_login);
    }
}

}  // namespace
