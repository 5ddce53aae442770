/*
 * Tests async_http against a local scripted server: each test's handler writes the raw HTTP reply,
 * the test issues a request, then ticks the task pool until the completion arrives. Completions
 * run only on a pool tick of the attached thread, never inside the entry point. settle keeps
 * ticking afterwards to show no second completion follows. The fixture attaches the pool in SetUp,
 * clears it in TearDown, and gives downloads a randomly named folder. collect stores each
 * callback's arguments in a get_result for the checks.
 */
#include "net/async_http.h"

#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "tests/unit/net/memory_ceiling.h"
#include "tests/unit/net/test_server.h"
#include "tests/unit/support/tick_until.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using net_test::conn;
using net_test::server;

// Extra headers are placed before Content-Length, so each must end with "\r\n". For example,
// http_ok("abc") gives "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc".
std::string http_ok(const std::string& body, const std::string& extra = "")
{
    return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// Reads the file as raw bytes. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Appends "0;1;2;..." until the text reaches n bytes, then cuts it to exactly n. For n = 5,
// "0;1;2;" is cut to "0;1;2". Because the content never repeats, a misplaced or lost piece changes
// the result.
std::string big_text(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i)
        s += std::to_string(i) + ";";
    s.resize(n);
    return s;
}

class AsyncHttp : public ::testing::Test {
protected:
    // Attaching binds the pool to the test thread, so completions are delivered by that thread's
    // ticks. The folder is only named here. Tests that need it create it, or let a download create
    // it.
    void SetUp() override
    {
        task_pool::attach();
        std::random_device rd;
        dir_ = fs::temp_directory_path() / (L"net_async_" + std::to_wstring(rd()));
    }
    void TearDown() override
    {
        // Pending work is cleared before the folder is removed. The error_code overload stops a
        // removal failure from throwing.
        task_pool::clear();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    template <typename Pred>
    bool tick_until(Pred pred, int seconds = 30)
    {
        return test_support::tick_until(pred, std::chrono::seconds(seconds));
    }
    // A few more ticks: nothing further may arrive.
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
            task_pool::tick();
        }
    }
    // async_http takes paths as UTF-8 text, so the wide path is converted. This matters for the
    // non-ASCII folder in the download test.
    std::string path8(const fs::path& p) const { return str_util::from_wide(p.wstring()); }

    fs::path dir_;
};

// calls stays 0 and size stays -1 until a completion arrives. err_null separates a null error,
// meaning success, from an empty error text.
struct get_result {
    int calls = 0;
    bool err_null = false;
    std::string err;
    std::string body;
    int size = -1;
    bool nul_after = false;
};

async_http::done_fn collect(get_result& r)
{
    // Captures r by reference, so the get_result must outlive the request. Reading body[size]
    // checks that the callee puts a NUL one past the body, even for errors and empty bodies.
    return [&r](const char* err, const char* body, int size) {
        ++r.calls;
        r.err_null = err == nullptr;
        r.err = err ? err : "";
        r.body.assign(body, static_cast<std::size_t>(size));
        r.size = size;
        r.nul_after = body[size] == '\0';
    };
}

TEST_F(AsyncHttp, StatusTable)
{
    struct row {
        const char* name;
        std::string response;
        bool ok;
        std::string err;  // "{url}" stands for the address
        std::string body;
    } rows[] = {
        {"200", http_ok("abc"), true, "", "abc"},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", true, "", ""},
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", false,
         "http response status: 404, statusText: Not Found, url: {url}", ""},
        {"201 is not a success", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", false,
         "http response status: 201, statusText: Created, url: {url}", ""},
        {"206 is not a success", "HTTP/1.1 206 Partial Content\r\nContent-Length: 1\r\n\r\nx", false,
         "http response status: 206, statusText: Partial Content, url: {url}", ""},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123", false,
         "http response status: -1, statusText: incomplete body: connection closed after 4 of 10 bytes, url: "
         "{url}",
         ""},
        {"bad gzip", http_ok("not gzip at all", "Content-Encoding: gzip\r\n"), false,
         "http response status: 500, statusText: gzip z_mem_error, url: {url}", ""},
        {"network text is data", "HTTP/1.1 404 %s%n%d%%\r\nContent-Length: 0\r\n\r\n", false,
         "http response status: 404, statusText: %s%n%d%%, url: {url}", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Closing after the send ends the body. For "cut short" this leaves 4 of the 10 announced
        // bytes.
        server srv([&](conn& c) {
            c.read_request();
            c.send(r.response);
            c.close();
        });
        // The query string is in the URL so the error text must reproduce the address in full.
        const std::string url = srv.url("/doc?x=1");
        get_result got;
        async_http::http_get(url, collect(got));
        EXPECT_EQ(got.calls, 0) << "completion inside the entry point";
        // The completion comes from a tick, never from inside http_get.
        ASSERT_TRUE(tick_until([&] { return got.calls > 0; }));
        settle();
        EXPECT_EQ(got.calls, 1);
        EXPECT_EQ(got.err_null, r.ok);
        std::string want = r.err;
        // "{url}" is 5 characters long, and the real address replaces it.
        if (const auto at = want.find("{url}"); at != std::string::npos)
            want.replace(at, 5, url);
        EXPECT_EQ(got.err, want);
        if (r.ok) {
            EXPECT_EQ(got.body, r.body);
        }
        // A terminating NUL is checked for every row, successes and failures alike.
        EXPECT_TRUE(got.nul_after);
    }
}

TEST_F(AsyncHttp, FailuresAfterLargeBodiesStillCompleteOnce)
{
    // gzip output arrives in whole 16 KiB pieces, so the body fills its vector
    // exactly when the allocation for the next doubling fails.
    const std::string bomb = net_test::gzip(std::string(8 * 1024 * 1024, '\0'));
    // One byte past max_memory_body compresses to a small payload, but inflating it passes the
    // limit.
    const std::string past_limit = net_test::gzip(std::string(async_http::max_memory_body + 1, '\0'));
    // The reply announces 4000000 bytes but sends about 3 MiB, so the connection closes mid-body
    // after a large part has been received.
    const std::string big = big_text(3 * 1024 * 1024);
    struct row {
        const char* name;
        std::string response;
        std::size_t ceiling;  // 0: memory is plentiful
        std::string err;      // start of the text
    } rows[] = {
        {"memory runs out inflating", http_ok(bomb, "Content-Encoding: gzip\r\n"), 1024 * 1024,
         "http response status: -1, statusText: out of memory, url: "},
        {"inflates past the limit", http_ok(past_limit, "Content-Encoding: gzip\r\n"), 0,
         "http response status: -1, statusText: response body larger than " +
             std::to_string(async_http::max_memory_body) + " bytes, url: "},
        {"cut after a large part", "HTTP/1.1 200 OK\r\nContent-Length: 4000000\r\n\r\n" + big, 0,
         "http response status: -1, statusText: incomplete body"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        server srv([&](conn& c) {
            c.read_request();
            c.send(r.response);
            c.close();
        });
        get_result got;
        {
            // The ceiling exists only inside this block, so it is lifted once the completion has
            // arrived and before settle and the checks.
            std::optional<net_test::memory_ceiling> ceiling;
            if (r.ceiling)
                ceiling.emplace(r.ceiling);
            async_http::http_get(srv.url(), collect(got));
            // A failure that lost its completion would show up here as a timeout, so the wait is
            // cut to 10 seconds.
            ASSERT_TRUE(tick_until([&] { return got.calls > 0; }, 10)) << "the completion never came";
        }
        settle();
        EXPECT_EQ(got.calls, 1);
        // rfind with position 0 only matches at the start, so this tests a prefix.
        EXPECT_EQ(got.err.rfind(r.err, 0), 0u) << got.err;
        EXPECT_TRUE(got.nul_after);
    }
}

TEST_F(AsyncHttp, RefusedPortReportsTheClientText)
{
    get_result got;
    // refused_port gives a port with nothing listening, so the connection itself fails.
    const std::string url = "http://127.0.0.1:" + std::to_string(net_test::refused_port()) + "/";
    async_http::http_get(url, collect(got));
    ASSERT_TRUE(tick_until([&] { return got.calls > 0; }));
    EXPECT_EQ(got.err.rfind("http response status: -1, statusText: connect failed:", 0), 0u) << got.err;
    // The error text must end with the full URL.
    EXPECT_EQ(got.err.substr(got.err.size() - url.size()), url);
}

TEST_F(AsyncHttp, DownloadStreamsToTheFileWithProgress)
{
    const std::string body = big_text(3 * 1024 * 1024 + 17);
    server srv([&](conn& c) {
        c.read_request();
        // The body goes out in pieces, so several progress reports arrive before the completion.
        c.send(http_ok(body), 256 * 1024, 20);
        c.close();
    });
    // Neither folder exists yet, and one has a non-ASCII name. The download must create the
    // parents from the UTF-8 path.
    const fs::path target = dir_ / L"new" / L"\u6df1\u5c42" / L"pkg.bin";
    get_result got;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    async_http::http_download(
        srv.url("/pkg"), path8(target), collect(got),
        [&](std::int64_t received, std::int64_t total) { reports.emplace_back(received, total); });
    ASSERT_TRUE(tick_until([&] { return got.calls > 0; }));
    EXPECT_TRUE(got.err_null) << got.err;
    // A download's completion carries no body, since the data went to the file.
    EXPECT_EQ(got.size, 0);
    EXPECT_TRUE(read_all(target) == body);
    // Every report gives the full Content-Length as the total, and the received count never goes
    // down.
    ASSERT_GE(reports.size(), 2u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, static_cast<std::int64_t>(body.size()));
        if (i > 0) {
            EXPECT_LE(reports[i - 1].first, reports[i].first);
        }
    }
}

TEST_F(AsyncHttp, StoppingThePoolEndsADownloadInFlight)
{
    // A body that would trickle for a minute; no abort of the transfers, only
    // the pool's stop, which the download sees between two pieces.
    const std::string body = big_text(3 * 1024 * 1024);
    server srv([&](conn& c) {
        c.read_request();
        c.send(http_ok(body), 4096, 20);
        c.close();
    });
    const fs::path target = dir_ / L"pkg.bin";
    get_result got;
    std::atomic<bool> receiving{false};
    async_http::http_download(srv.url("/pkg"), path8(target), collect(got),
                              [&](std::int64_t received, std::int64_t) { receiving = received > 0; });
    // Waiting for received bytes makes the stop land in the middle of the transfer rather than
    // before it starts.
    ASSERT_TRUE(tick_until([&] { return receiving.load(); }));
    const auto begin = std::chrono::steady_clock::now();
    // stop is given up to 10000 and must return true. The test also requires it to return within 5
    // seconds.
    EXPECT_TRUE(task_pool::stop(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    settle();
    EXPECT_EQ(got.calls, 0) << "no completion after the stop";
    EXPECT_FALSE(fs::exists(target)) << "a stopped download leaves no part of the file";
}

TEST_F(AsyncHttp, DownloadWithoutLengthGivesNoProgress)
{
    server srv([&](conn& c) {
        c.read_request();
        // A chunked reply has no Content-Length, so no total is known and progress is never
        // reported, although the file is written.
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
        c.close();
    });
    get_result got;
    int reports = 0;
    async_http::http_download(srv.url(), path8(dir_ / L"c.txt"), collect(got),
                              [&](std::int64_t, std::int64_t) { ++reports; });
    ASSERT_TRUE(tick_until([&] { return got.calls > 0; }));
    EXPECT_TRUE(got.err_null) << got.err;
    EXPECT_EQ(read_all(dir_ / L"c.txt"), "hello");
    EXPECT_EQ(reports, 0);
}

TEST_F(AsyncHttp, FailedDownloadsLeaveNoFile)
{
    struct row {
        const char* name;
        std::string response;
        std::string err_start;
    } rows[] = {
        {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\noops!",
         "http response status: 500, statusText: Internal Server Error"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + big_text(5000),
         "http response status: -1, statusText: incomplete body"},
        {"chunks without the last", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         "http response status: -1, statusText: incomplete body"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        server srv([&](conn& c) {
            c.read_request();
            c.send(r.response);
            c.close();
        });
        // Each row first writes an older file at the target. The failed download must remove it,
        // not leave the old content.
        const fs::path target = dir_ / L"old.bin";
        fs::create_directories(dir_);
        std::ofstream(target, std::ios::binary) << "an older file of that name";
        get_result got;
        // An empty progress callback is accepted.
        async_http::http_download(srv.url(), path8(target), collect(got), {});
        ASSERT_TRUE(tick_until([&] { return got.calls > 0; }));
        EXPECT_EQ(got.err.rfind(r.err_start, 0), 0u) << got.err;
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(AsyncHttp, RedirectBodiesNeverReachTheFile)
{
    server srv([&](conn& c) {
        const std::string head = c.read_request();
        if (head.rfind("GET /final ", 0) == 0)
            c.send(http_ok("the package"));
        else
            c.send("HTTP/1.1 302 Found\r\nLocation: final\r\nContent-Length: 13\r\n\r\nredirect page");
        c.close();
    });
    get_result got;
    async_http::http_download(srv.url("/start"), path8(dir_ / L"r.bin"), collect(got), {});
    ASSERT_TRUE(tick_until([&] { return got.calls > 0; }));
    EXPECT_TRUE(got.err_null) << got.err;
    EXPECT_EQ(read_all(dir_ / L"r.bin"), "the package");
    // One request for the redirect and one for the final page.
    EXPECT_EQ(srv.hits(), 2);
}

TEST_F(AsyncHttp, FullDiskFailsTheDownload)
{
    // A device that takes every open and fails every write, as a full disk does.
    const std::string data = net_test::data_dir();
    const fs::path full = fs::path(str_util::to_wide(data)) / L"fulldisk" / L"download.bin";
    // Skips unless the test data provides the device folder with its "ready" marker.
    if (data.empty() || !fs::exists(full.parent_path() / L"ready"))
        GTEST_SKIP() << "no full-disk device in the test data (mknod not allowed)";
    // A small body fails when the buffer is flushed, a large one in the middle.
    for (std::size_t size : {std::size_t{1000}, std::size_t{2 * 1024 * 1024}}) {
        SCOPED_TRACE(size);
        const std::string body = big_text(size);
        server srv([&](conn& c) {
            c.read_request();
            c.send(http_ok(body), 64 * 1024);
            c.close();
        });
        get_result got;
        async_http::http_download(srv.url(), path8(full), collect(got), {});
        ASSERT_TRUE(tick_until([&] { return got.calls > 0; }));
        // The whole error text is compared: it names the target path and the system error number.
        EXPECT_EQ(got.err, "Write local file failed: " + path8(full) + ", lasterror:112");
    }
}

TEST_F(AsyncHttp, LocalFolderOrFileThatCannotBeMade)
{
    fs::create_directories(dir_);
    // A plain file sits where a folder must be created, and a folder sits where the target file
    // must go.
    std::ofstream(dir_ / L"plain", std::ios::binary) << "a file where a folder must go";
    fs::create_directories(dir_ / L"folder");
    struct row {
        fs::path target;
        std::string err_start;
    } rows[] = {
        {dir_ / L"plain" / L"sub" / L"x.bin", "Create local dir failed: " + path8(dir_ / L"plain" / L"sub")},
        {dir_ / L"folder", "Create local file failed: " + path8(dir_ / L"folder") + ", lasterror:"},
    };
    for (const auto& r : rows) {
        get_result got;
        // The expected errors concern the local path, not the connection, so the local folder and
        // file are set up before any answer from port 1 is reported.
        async_http::http_download("http://127.0.0.1:1/never", path8(r.target), collect(got), {});
        ASSERT_TRUE(tick_until([&] { return got.calls > 0; }));
        EXPECT_EQ(got.err.rfind(r.err_start, 0), 0u) << got.err;
    }
}

TEST_F(AsyncHttp, AtMostFourExchangesAtOnce)
{
    // Counted between the request and the response: the server's own count
    // also covers its teardown after the client has its answer and has
    // started the next exchange.
    std::atomic<int> active{0}, max_active{0};
    server srv([&](conn& c) {
        c.read_request();
        // The loop raises max_active to now only if now is larger. A failed compare_exchange_weak
        // reloads seen, and the loop retries until another thread has stored a larger value or
        // this one succeeds.
        const int now = ++active;
        int seen = max_active.load();
        while (now > seen && !max_active.compare_exchange_weak(seen, now)) {
        }
        // Holding each exchange open for 150 ms makes overlapping requests visible in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        --active;
        c.send(http_ok("slow"));
        c.close();
    });
    // Ten requests are started at once, more than the four that may run together.
    std::vector<get_result> results(10);
    for (auto& r : results)
        async_http::http_get(srv.url(), collect(r));
    ASSERT_TRUE(tick_until([&] {
        for (const auto& r : results)
            if (r.calls == 0)
                return false;
        return true;
    }));
    settle();
    for (const auto& r : results) {
        EXPECT_EQ(r.calls, 1);
        EXPECT_TRUE(r.err_null) << r.err;
    }
    EXPECT_EQ(srv.hits(), 10);
    EXPECT_LE(max_active.load(), 4);
    // At least two at once shows the requests were not run one after another.
    EXPECT_GE(max_active.load(), 2);
}

TEST_F(AsyncHttp, JsonResults)
{
    struct row {
        std::string body;
        bool ok;
    } rows[] = {{"{\"a\": [1, 2], \"b\": \"x\"}", true},
                {"{", false},
                {"", false},
                {"<html></html>", false},
                {std::string(10000, '['), false}};
    for (const auto& r : rows) {
        server srv([&](conn& c) {
            c.read_request();
            c.send(http_ok(r.body));
            c.close();
        });
        int calls = 0;
        std::string err;
        json11::Json value;
        bool err_null = false;
        async_http::get_json(srv.url(), [&](const char* e, const json11::Json& j) {
            ++calls;
            err_null = e == nullptr;
            err = e ? e : "";
            value = j;
        });
        ASSERT_TRUE(tick_until([&] { return calls > 0; }));
        settle();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(err_null, r.ok) << err;
        if (r.ok) {
            EXPECT_EQ(value["a"][1].int_value(), 2);
            EXPECT_EQ(value["b"].string_value(), "x");
        } else {
            EXPECT_FALSE(err.empty());
            EXPECT_TRUE(value.is_null());
        }
    }
}

TEST_F(AsyncHttp, IniFallbackReachesTheThirdAddress)
{
    server bad([](conn& c) {
        c.read_request();
        c.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        c.close();
    });
    server good([](conn& c) {
        c.read_request();
        c.send(http_ok("[game]\nname=demo\n"));
        c.close();
    });
    // Addresses are tried in order: a 404, a refused port, then a good INI. The callback reports
    // the address whose content was used.
    const std::vector<std::string> urls = {
        bad.url("/a.ini"), "http://127.0.0.1:" + std::to_string(net_test::refused_port()) + "/b.ini",
        good.url("/c.ini")};
    int calls = 0;
    std::string url;
    std::shared_ptr<ini_parser> ini;
    bool err_null = false;
    async_http::try_get_ini(urls,
                            [&](const char* e, const std::shared_ptr<ini_parser>& i, const std::string& u) {
                                ++calls;
                                err_null = e == nullptr;
                                ini = i;
                                url = u;
                            });
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(tick_until([&] { return calls > 0; }));
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(err_null);
    EXPECT_EQ(url, urls[2]);
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->get("game", "name"), "demo");
    // One hit each shows there was no retry of the failing address and no extra request to the
    // good one.
    EXPECT_EQ(bad.hits(), 1);
    EXPECT_EQ(good.hits(), 1);
}

TEST_F(AsyncHttp, IniFallbackOverTwoHtmlPagesGivesTheLastParseError)
{
    server html([](conn& c) {
        c.read_request();
        c.send(http_ok("<html>\n<body>not an ini</body>\n</html>\n"));
        c.close();
    });
    // Both pages parse as invalid INI. The callback gets the last address's error, no parser, and
    // that address.
    const std::vector<std::string> urls = {html.url("/one"), html.url("/two")};
    int calls = 0;
    std::string err;
    std::string url;
    bool has_ini = true;
    async_http::try_get_ini(urls,
                            [&](const char* e, const std::shared_ptr<ini_parser>& i, const std::string& u) {
                                ++calls;
                                err = e ? e : "";
                                has_ini = static_cast<bool>(i);
                                url = u;
                            });
    ASSERT_TRUE(tick_until([&] { return calls > 0; }));
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(has_ini);
    EXPECT_EQ(url, urls[1]);
    EXPECT_EQ(html.hits(), 2);
}

TEST_F(AsyncHttp, JsonFallbackAndEmptyList)
{
    server bad([](conn& c) {
        c.read_request();
        c.send(http_ok("{"));
        c.close();
    });
    server good([](conn& c) {
        c.read_request();
        c.send(http_ok("[7]"));
        c.close();
    });
    int calls = 0;
    json11::Json value;
    // The first reply is not valid JSON, so the second address supplies the value, and the error
    // is null.
    async_http::try_get_json({bad.url(), good.url()}, [&](const char* e, const json11::Json& j) {
        ++calls;
        EXPECT_EQ(e, nullptr);
        value = j;
    });
    ASSERT_TRUE(tick_until([&] { return calls > 0; }));
    EXPECT_EQ(value[0].int_value(), 7);

    int empty_calls = 0;
    // With no addresses, both calls still fail through their callbacks with an error and no
    // result, and only on a later tick.
    async_http::try_get_json({}, [&](const char* e, const json11::Json&) {
        ++empty_calls;
        EXPECT_NE(e, nullptr);
    });
    async_http::try_get_ini({}, [&](const char* e, const std::shared_ptr<ini_parser>& i, const std::string&) {
        ++empty_calls;
        EXPECT_NE(e, nullptr);
        EXPECT_FALSE(i);
    });
    EXPECT_EQ(empty_calls, 0) << "called from inside the entry point";
    ASSERT_TRUE(tick_until([&] { return empty_calls == 2; }));
    settle();
    EXPECT_EQ(empty_calls, 2);
}

TEST_F(AsyncHttp, ThreadWithoutPoolGetsNoCallback)
{
    int calls = 0;
    // This thread never attached the pool, so the completion has nowhere to be delivered. Ticking
    // the test thread's pool does not produce it.
    std::thread([&] {
        async_http::http_get("http://127.0.0.1:1/", [&](const char*, const char*, int) { ++calls; });
    }).join();
    settle();
    EXPECT_EQ(calls, 0);
}

}  // namespace
