/*
 * Exercises co::async coroutines and the co::awaiter bridge from callbacks: resuming at once or
 * later, a second resume, and an exception ending the coroutine and reaching the log. It then
 * drives co::http::downloads and the co::zip helpers through small wrapper coroutines that store
 * the awaited error string and set a done flag. The fixture attaches the task pool before each
 * test, clears it after, and gives each test a fresh folder under the temp directory. Tests that
 * wait on background work poll the done flag with tick_until, so the referenced locals outlive the
 * coroutine.
 */
#include "net/co.h"
#include "net/co_http.h"
#include "net/co_zip.h"

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "tests/unit/net/test_server.h"
#include "tests/unit/support/tick_until.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using net_test::conn;
using net_test::server;

class Coroutines : public ::testing::Test {
protected:
    // The random suffix keeps tests, and separate runs, from sharing one folder.
    void SetUp() override
    {
        task_pool::attach();
        std::random_device rd;
        dir_ = fs::temp_directory_path() / (L"net_co_" + std::to_wstring(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // The error_code overload turns a failed removal into a leftover folder instead of an
        // exception thrown from teardown.
        task_pool::clear();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Waits at most the given number of seconds, 30 by default; callers wrap it in ASSERT_TRUE so
    // a coroutine that never finishes fails the test instead of hanging it.
    template <typename Pred>
    bool tick_until(Pred pred, int seconds = 30)
    {
        return test_support::tick_until(pred, std::chrono::seconds(seconds));
    }
    fs::path dir_;
};

// Records the order in which things happen.
struct trace {
    std::vector<std::string> events;
    void add(std::string e) { events.push_back(std::move(e)); }
};

// The start function calls resume before it returns, and the expected trace puts "start returns"
// ahead of "after:now", so a synchronous completion must wait for the start function to return
// before the body continues.
co::async await_sync(trace& t)
{
    t.add("before");
    const std::string got =
        co_await co::awaiter<std::string>([&t](std::function<void(const std::string&)> resume) {
            t.add("start");
            resume("now");
            // The start function still runs on the coroutine's frame here.
            t.add("start returns");
        });
    t.add("after:" + got);
}

TEST_F(Coroutines, SynchronousCompletionResumesAfterTheStartFunctionReturns)
{
    trace t;
    await_sync(t);
    EXPECT_EQ(t.events, (std::vector<std::string>{"before", "start", "start returns", "after:now"}));
}

// The start function only moves resume into the caller's keep, so the coroutine stays suspended
// until the test calls it, and got then holds the string passed to that call.
co::async await_later(trace& t, std::function<void(const std::string&)>& keep)
{
    const std::string got = co_await co::awaiter<std::string>(
        [&](std::function<void(const std::string&)> resume) { keep = std::move(resume); });
    t.add("after:" + got);
}

TEST_F(Coroutines, LaterCompletionResumesInsideTheCallbackAndOnlyOnce)
{
    trace t;
    std::function<void(const std::string&)> resume;
    await_later(t, resume);
    EXPECT_TRUE(t.events.empty());
    ASSERT_TRUE(resume);
    // The copy is taken before the first call so a second resume can still be attempted after the
    // original has finished the coroutine.
    auto copy = resume;
    resume("first");
    EXPECT_EQ(t.events, (std::vector<std::string>{"after:first"}));
    copy("second");  // a second call must not resume a finished coroutine
    EXPECT_EQ(t.events.size(), 1u);
}

// Throws a std::runtime_error after resuming; resume must still return normally and the log must
// carry its what() text.
co::async throws_after_await(trace& t, std::function<void(const std::string&)>& keep)
{
    co_await co::awaiter<std::string>([&](std::function<void(const std::string&)> resume) { keep = resume; });
    t.add("resumed");
    throw std::runtime_error("ends the coroutine");
}

// An int carries no message, so the logged line must read "unknown exception".
co::async throws_unknown(std::function<void(const std::string&)>& keep)
{
    co_await co::awaiter<std::string>([&](std::function<void(const std::string&)> resume) { keep = resume; });
    throw 7;
}

TEST_F(Coroutines, ExceptionEndsTheCoroutineWithALogLine)
{
    // The process id keeps concurrent test processes from writing to one log file.
    const fs::path log_path =
        fs::temp_directory_path() / (L"net_co_" + std::to_wstring(GetCurrentProcessId()) + L".log");
    log_init(log_path);  // the first call of this process

    trace t;
    std::function<void(const std::string&)> resume, resume_unknown;
    throws_after_await(t, resume);
    throws_unknown(resume_unknown);
    EXPECT_NO_THROW(resume(""));
    EXPECT_NO_THROW(resume_unknown(""));
    EXPECT_EQ(t.events, (std::vector<std::string>{"resumed"}));

    // The log is read whole as bytes, and the stream is closed before removal because an open file
    // may block deletion on Windows.
    std::ifstream f(log_path, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    f.close();
    for (const char* line : {"coroutine threw: ends the coroutine", "coroutine threw: unknown exception"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    std::error_code ec;
    fs::remove(log_path, ec);
}

// items is taken by value so the list lives in the coroutine frame while downloads runs; the
// second call passes a temporary list.
co::async run_downloads(std::vector<std::pair<std::string, fs::path>> items, std::string& out, bool& done,
                        int& progress_calls)
{
    out = co_await co::http::downloads(items, [&](std::int64_t, std::int64_t) { ++progress_calls; });
    done = true;
}

using path_pairs = std::vector<std::pair<fs::path, fs::path>>;

// Coroutine parameters live in the frame; a lambda's captures would not.
co::async run_unzips(path_pairs pairs, std::function<void(long, long)> progress, std::string& out, bool& done)
{
    out = co_await co::zip::un_zips(pairs, progress);
    done = true;
}

co::async run_unzip(std::pair<fs::path, fs::path> pair, std::string& out, bool& done)
{
    out = co_await co::zip::un_zip(pair, {});
    done = true;
}

TEST_F(Coroutines, DownloadsJoinFailuresWithSemicolons)
{
    // Paths starting with "/ok" get a 200000-byte body sent in pieces; any other path gets an
    // empty 404.
    server srv([](conn& c) {
        const std::string head = c.read_request();
        if (head.rfind("GET /ok", 0) == 0)
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'k'), 20000, 10);
        else
            c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        c.close();
    });
    std::string out;
    bool done = false;
    int progress = 0;
    const std::vector<std::pair<std::string, fs::path>> items = {{srv.url("/ok"), dir_ / L"1.bin"},
                                                                 {srv.url("/missing2"), dir_ / L"2.bin"},
                                                                 {srv.url("/missing3"), dir_ / L"3.bin"}};
    run_downloads(items, out, done, progress);
    // The downloads run in the background, so right after the call the coroutine is still
    // suspended at its co_await.
    EXPECT_FALSE(done);
    ASSERT_TRUE(tick_until([&] { return done; }));
    // Each failure message ends with its own ";", and the two 404s may finish in either order, so
    // both joinings are accepted.
    const std::string e2 = "http response status: 404, statusText: Not Found, url: " + items[1].first + ";";
    const std::string e3 = "http response status: 404, statusText: Not Found, url: " + items[2].first + ";";
    EXPECT_TRUE(out == e2 + e3 || out == e3 + e2) << out;
    EXPECT_TRUE(fs::exists(dir_ / L"1.bin"));
    EXPECT_FALSE(fs::exists(dir_ / L"2.bin"));

    // "unset" proves that out was assigned, because a batch with no failures yields an empty
    // string.
    std::string all_ok = "unset";
    done = false;
    run_downloads({{srv.url("/ok/a"), dir_ / L"a.bin"}, {srv.url("/ok/b"), dir_ / L"b.bin"}}, all_ok, done,
                  progress);
    ASSERT_TRUE(tick_until([&] { return done; }));
    EXPECT_EQ(all_ok, "");
    // progress keeps its count from the first batch too, so this only shows that the callback ran
    // at some point.
    EXPECT_GT(progress, 0);
}

// With nothing to do, both helpers finish synchronously, so done is already true without any
// tick_until.
TEST_F(Coroutines, EmptyListsCompleteAtOnce)
{
    std::string out = "unset";
    bool done = false;
    int progress = 0;
    run_downloads({}, out, done, progress);
    EXPECT_TRUE(done);
    EXPECT_EQ(out, "");

    bool zdone = false;
    std::string zout = "unset";
    run_unzips({}, {}, zout, zdone);
    EXPECT_TRUE(zdone);
    EXPECT_EQ(zout, "");
}

TEST_F(Coroutines, DetectArchiveType)
{
    // Expected types are 1 for the .zip row, 2 for the .7z row, and 0 for the empty, short,
    // end-record.zip and other rows and for a missing path. Strings holding NUL bytes are built
    // with an explicit length so they are not cut short.
    struct row {
        const wchar_t* name;
        std::string bytes;
        int type;
    } rows[] = {
        {L"z.zip", std::string("PK\x03\x04rest", 8), 1},
        {L"s.7z", std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8), 2},
        {L"empty", "", 0},
        {L"short", "PK", 0},
        {L"end-record.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), 0},
        {L"other", "MZ\x90\x00\x03\x00", 0},
    };
    for (const auto& r : rows) {
        std::ofstream(dir_ / r.name, std::ios::binary) << r.bytes;
        EXPECT_EQ(co::zip::detect_archive_type(dir_ / r.name), r.type) << str_util::from_wide(r.name);
    }
    EXPECT_EQ(co::zip::detect_archive_type(dir_ / L"missing"), 0);
}

TEST_F(Coroutines, UnzipsJoinFailuresInFinishingOrder)
{
    // Neither file exists: both go to the 7z job, which names the path.
    const fs::path a = dir_ / L"a.pkg";
    const fs::path b = dir_ / L"b.pkg";
    const std::string ea = "cannot zip file: " + str_util::from_wide(a.wstring()) + ", errno:2";
    const std::string eb = "cannot zip file: " + str_util::from_wide(b.wstring()) + ", errno:2";

    // Both archives extract to one folder; their failures are joined by a single ";" with none at
    // the end, unlike the download messages, while a single un_zip returns the bare message.
    std::string two;
    bool done = false;
    run_unzips({{a, dir_ / L"out"}, {b, dir_ / L"out"}}, {}, two, done);
    ASSERT_TRUE(tick_until([&] { return done; }));
    EXPECT_TRUE(two == ea + ";" + eb || two == eb + ";" + ea) << two;

    std::string one;
    done = false;
    run_unzip({a, dir_ / L"out"}, one, done);
    ASSERT_TRUE(tick_until([&] { return done; }));
    EXPECT_EQ(one, ea);
}

TEST_F(Coroutines, UnzipReportsProgressAndSucceeds)
{
    const std::string data = net_test::data_dir();
    if (data.empty())
        GTEST_SKIP() << "NET_TEST_DATA is not set";
    const fs::path archives = fs::path(str_util::to_wide(data)) / L"archives";
    std::string out = "unset";
    bool done = false;
    // -1 can only become positive if the progress callback ran with a total.
    long last_total = -1;
    run_unzips(
        {{archives / L"tree.zip", dir_ / L"z"}, {archives / L"lzma2.7z", dir_ / L"s"}},
        [&](long, long total) { last_total = total; }, out, done);
    ASSERT_TRUE(tick_until([&] { return done; }, 60));
    EXPECT_EQ(out, "");
    EXPECT_GT(last_total, 0);
    // A readme.txt in each target folder shows that both the zip and the 7z archive were
    // extracted.
    EXPECT_TRUE(fs::exists(dir_ / L"z" / L"readme.txt"));
    EXPECT_TRUE(fs::exists(dir_ / L"s" / L"readme.txt"));
}

}  // namespace
