/*
 * Tests svr_cfgs::request_from. Given a list of base URLs, it fetches four configuration documents
 * (shell, localize, game and platform) and calls done once, with null on success or with error
 * text. Local cfg_server instances are set up per document to answer as not found, HTML,
 * malformed, slow or valid. served_by reads back which server's copy ended up in the svr_cfgs
 * object. The tests show four things. Each document is tried on the servers in list order,
 * independently of the others. A document that no server serves fails the request with a logged
 * error. done runs once even when the caller pumps messages inside it. done also runs once when
 * the caller releases svr_cfgs while requests are still pending. A fenced allocator turns any
 * write into the released object into an immediate process exit.
 */
#include "foundation/str_util.h"
#include "server_config/svr_cfgs.h"
#include "tests/unit/server_config/test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using sc_test::cfg_server;
using sc_test::doc;
using sc_test::serve;

// What done received, call by call (nullopt for a null error).
struct done_log {
    // One entry per done call.
    std::vector<std::optional<std::wstring>> calls;

    svr_cfgs::done_fn fn()
    {
        // Captures this, so the done_log must outlive the request. Each test keeps it on the stack
        // until pumping ends.
        return [this](const wchar_t* error) {
            calls.push_back(error ? std::optional<std::wstring>(error) : std::nullopt);
        };
    }
    bool fired() const { return !calls.empty(); }
};

// Passes the servers' base URLs in the given order, together with the fixed project, game id and
// platform from sc_test.
void start(svr_cfgs& cfgs, const std::vector<const cfg_server*>& servers, svr_cfgs::done_fn done)
{
    std::vector<std::string> bases;
    for (const auto* s : servers)
        bases.push_back(s->base());
    cfgs.request_from(bases, sc_test::project, sc_test::game_id, sc_test::platform, std::move(done));
}

// The label of the server whose copy of d the configuration holds; "" when absent.
std::string served_by(const svr_cfgs& cfgs, doc d)
{
    switch (d) {
        case doc::shell:
            return cfgs.shell_ini ? cfgs.shell_ini->get("test", "shell_from") : "";
        case doc::localize:
            return cfgs.localize["from"]["en"].string_value();
        case doc::game:
            return cfgs.game_ini ? cfgs.game_ini->get("test", "game_from") : "";
        case doc::platform:
            return cfgs.platform_ini ? cfgs.platform_ini->get("test", "platform_from") : "";
    }
    // Reached only for a value outside the four listed.
    return {};
}

const doc all_docs[] = {doc::shell, doc::localize, doc::game, doc::platform};

class SvrCfgsRequest : public testing::Test {
protected:
    sc_test::pool_scope pool_;
};

TEST_F(SvrCfgsRequest, RequestsTheFourDocumentsWithTheTimeInMilliseconds)
{
    cfg_server a("A", "");
    auto cfgs = std::make_shared<svr_cfgs>();
    done_log done;
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    start(*cfgs, {&a}, done.fn());
    ASSERT_TRUE(sc_test::pump_until([&] { return done.fired(); }, 20000));
    // Pumps past done so that a late second call would be counted.
    sc_test::pump_for(300);

    ASSERT_EQ(done.calls.size(), 1u);
    EXPECT_EQ(done.calls[0], std::nullopt);
    // cfg_base_url is the base of the server that supplied the documents.
    EXPECT_EQ(cfgs->cfg_base_url, a.base());
    for (doc d : all_docs)
        EXPECT_EQ(served_by(*cfgs, d), "A") << sc_test::doc_name(d);

    const auto targets = a.targets();
    ASSERT_EQ(targets.size(), 4u);
    for (doc d : all_docs) {
        // The document path's dots are escaped so they match literally. The 13 digits after ?v=
        // are captured and read as milliseconds since the epoch.
        const std::regex pattern(std::regex_replace(cfg_server::path_of(d), std::regex(R"([.])"), R"(\.)") +
                                 R"(\?v=(\d{13}))");
        int matches = 0;
        for (const auto& t : targets) {
            std::smatch m;
            if (!std::regex_match(t, m, pattern))
                continue;
            ++matches;
            const long long ms = std::stoll(m[1].str());
            // The window runs from 1 s before the start to 60 s after it, which allows for clock
            // jitter and the test's own run time.
            EXPECT_GE(ms, before - 1000);
            EXPECT_LE(ms, before + 60000);
        }
        EXPECT_EQ(matches, 1) << sc_test::doc_name(d);
    }
    const std::string log = sc_test::read_log();
    EXPECT_NE(log.find("cfg_urls count: 1"), std::string::npos);
}

struct fallback_case {
    doc document;
    serve first;  // how the first server answers for document
};

class SvrCfgsFallback : public SvrCfgsRequest, public testing::WithParamInterface<fallback_case> {};

TEST_P(SvrCfgsFallback, EachDocumentComesFromTheFirstServerThatServesIt)
{
    // A answers for document in the way first says. B serves everything.
    const auto [document, first] = GetParam();
    cfg_server a("A", "", {{document, first}});
    cfg_server b("B", "/mirror");
    auto cfgs = std::make_shared<svr_cfgs>();
    done_log done;
    start(*cfgs, {&a, &b}, done.fn());
    ASSERT_TRUE(sc_test::pump_until([&] { return done.fired(); }, 20000));
    sc_test::pump_for(300);

    ASSERT_EQ(done.calls.size(), 1u);
    EXPECT_EQ(done.calls[0], std::nullopt) << std::string(done.calls[0] ? "error" : "");
    // A is asked once for every document, and B only for the document A did not serve. Any answer
    // other than valid (404, HTML or malformed) moves on to B.
    const bool a_serves = first == serve::valid;
    for (doc d : all_docs) {
        const bool from_b = d == document && !a_serves;
        EXPECT_EQ(served_by(*cfgs, d), from_b ? "B" : "A") << sc_test::doc_name(d);
        EXPECT_EQ(a.asked(d), 1) << sc_test::doc_name(d);
        EXPECT_EQ(b.asked(d), from_b ? 1 : 0) << sc_test::doc_name(d);
    }
    EXPECT_EQ(b.hits(), a_serves ? 0 : 1);
    // cfg_base_url follows the server that supplied the game document, so only a game fallback
    // changes it to B.
    EXPECT_EQ(cfgs->cfg_base_url, document == doc::game && !a_serves ? b.base() : a.base());
}

// Four documents times four answer modes gives 16 cases, each named like "game_html".
std::vector<fallback_case> fallback_matrix()
{
    std::vector<fallback_case> out;
    for (doc d : all_docs)
        for (serve s : {serve::not_found, serve::html, serve::malformed_doc, serve::valid})
            out.push_back({d, s});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Matrix, SvrCfgsFallback, testing::ValuesIn(fallback_matrix()), [](const auto& p) {
    return std::string(sc_test::doc_name(p.param.document)) + "_" + sc_test::serve_name(p.param.first);
});

struct failure_case {
    doc document;
    serve how;               // on both servers
    const char* error_part;  // expected in the error text ("" = any text)
};

class SvrCfgsFailure : public SvrCfgsRequest, public testing::WithParamInterface<failure_case> {};

TEST_P(SvrCfgsFailure, ADocumentNoServerServesFailsTheRequestOnce)
{
    const auto& c = GetParam();
    cfg_server a("A", "", {{c.document, c.how}});
    cfg_server b("B", "/mirror", {{c.document, c.how}});
    auto cfgs = std::make_shared<svr_cfgs>();
    done_log done;
    start(*cfgs, {&a, &b}, done.fn());
    ASSERT_TRUE(sc_test::pump_until([&] { return done.fired(); }, 20000));
    sc_test::pump_for(500);

    ASSERT_EQ(done.calls.size(), 1u);
    ASSERT_TRUE(done.calls[0].has_value());
    const std::string error = str_util::from_wide(*done.calls[0]);
    EXPECT_NE(error, "");
    // The expected part can be the status, the URL of the last server tried (B's /mirror path), or
    // "error format:" with the start of the body. "" matches any text.
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_EQ(served_by(*cfgs, c.document), "");
    for (doc d : all_docs) {
        if (d != c.document) {
            EXPECT_EQ(served_by(*cfgs, d), "A") << sc_test::doc_name(d);
        }
    }
    // The base stays empty when the game document failed on both servers.
    EXPECT_EQ(cfgs->cfg_base_url, c.document == doc::game ? "" : a.base());
    // The same error text is written to the log.
    EXPECT_NE(sc_test::read_log().find("获取服务器配置失败，error: " + error), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SvrCfgsFailure,
    testing::Values(failure_case{doc::shell, serve::not_found, "http response status: 404"},
                    failure_case{doc::game, serve::not_found, "/mirror/games/proj/1001/configs/game.ini?v="},
                    failure_case{doc::platform, serve::html, "error format: <!DOCTYPE html>"},
                    failure_case{doc::game, serve::malformed_doc, "error format: not an ini line"},
                    failure_case{doc::localize, serve::html, ""},
                    failure_case{doc::localize, serve::malformed_doc, ""}),
    [](const auto& p) {
        return std::string(sc_test::doc_name(p.param.document)) + "_" + sc_test::serve_name(p.param.how);
    });

TEST_F(SvrCfgsRequest, AllFourFailingCallsDoneOnce)
{
    // Each document fails in its own way on both servers, so all eight requests fail.
    const std::map<doc, serve> plan = {{doc::shell, serve::not_found},
                                       {doc::localize, serve::html},
                                       {doc::game, serve::malformed_doc},
                                       {doc::platform, serve::not_found}};
    cfg_server a("A", "", plan);
    cfg_server b("B", "", plan);
    auto cfgs = std::make_shared<svr_cfgs>();
    done_log done;
    start(*cfgs, {&a, &b}, done.fn());
    // Waits for all eight hits rather than for done, so the single-call check also covers errors
    // that arrive after the first one.
    ASSERT_TRUE(sc_test::pump_until([&] { return a.hits() + b.hits() == 8; }, 20000));
    sc_test::pump_for(500);
    ASSERT_EQ(done.calls.size(), 1u);
    EXPECT_TRUE(done.calls[0].has_value());
    EXPECT_EQ(cfgs->cfg_base_url, "");
}

TEST_F(SvrCfgsRequest, SlowFailureAfterThreeSuccessesIsReportedOnceAndNeverAsSuccess)
{
    // localize fails slowly on A and then with 404 on B. The other three documents succeed at
    // once.
    cfg_server a("A", "", {{doc::localize, serve::slow_fail}});
    cfg_server b("B", "", {{doc::localize, serve::not_found}});
    auto cfgs = std::make_shared<svr_cfgs>();
    done_log done;
    start(*cfgs, {&a, &b}, done.fn());
    ASSERT_TRUE(
        sc_test::pump_until([&] { return cfgs->shell_ini && cfgs->game_ini && cfgs->platform_ini; }, 20000));
    // Three documents are stored while localize is still pending, so done must not have fired.
    EXPECT_FALSE(done.fired());
    ASSERT_TRUE(sc_test::pump_until([&] { return done.fired(); }, 20000));
    sc_test::pump_for(300);
    ASSERT_EQ(done.calls.size(), 1u);
    ASSERT_TRUE(done.calls[0].has_value());
    // The error names the localize document's file.
    EXPECT_NE(str_util::from_wide(*done.calls[0]).find("shell-localize.json"), std::string::npos);
}

// Callers show a message box inside done; its modal loop keeps the window's
// timer, and so the tick, running.
TEST_F(SvrCfgsRequest, NestedMessageLoopInsideDoneDoesNotCallItAgain)
{
    // shell fails at once on both servers and triggers done. game fails slowly on A, then on B.
    // platform arrives slowly. All of these arrive while done is still running.
    cfg_server a(
        "A", "",
        {{doc::shell, serve::not_found}, {doc::game, serve::slow_fail}, {doc::platform, serve::slow_valid}});
    cfg_server b("B", "", {{doc::shell, serve::not_found}, {doc::game, serve::not_found}});
    auto cfgs = std::make_shared<svr_cfgs>();
    int calls = 0;
    int nested_calls = -1;
    start(*cfgs, {&a, &b}, [&](const wchar_t*) {
        ++calls;
        // Pumping inside done for longer than slow_ms lets the slow replies arrive during the
        // callback. nested_calls records the count when the pump returns.
        sc_test::pump_for(sc_test::slow_ms + 1500);
        nested_calls = calls;
    });
    ASSERT_TRUE(sc_test::pump_until([&] { return calls > 0; }, 20000));
    sc_test::pump_for(sc_test::slow_ms + 1000);
    EXPECT_EQ(nested_calls, 1);
    EXPECT_EQ(calls, 1);
    // A document that arrives after the error is still stored.
    EXPECT_EQ(served_by(*cfgs, doc::platform), "A");  // still stored after the error
}

// Never hands out freed memory again and makes it inaccessible, so a late
// write into a released object faults instead of going unnoticed.
int fenced_blocks = 0;

template <class T>
struct fenced_allocator {
    using value_type = T;
    fenced_allocator() = default;
    template <class U>
    fenced_allocator(const fenced_allocator<U>&)
    {
    }
    T* allocate(std::size_t n)
    {
        // Each allocation gets its own committed pages. deallocate never releases them, so the
        // address is never handed out again.
        void* p = VirtualAlloc(nullptr, n * sizeof(T), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n)
    {
        DWORD old = 0;
        // The pages become no-access, so any later read or write raises an access violation.
        VirtualProtect(p, n * sizeof(T), PAGE_NOACCESS, &old);
        // Counts deallocations, so the test can see that the configuration was actually freed.
        ++fenced_blocks;
    }
    template <class U>
    bool operator==(const fenced_allocator<U>&) const
    {
        return true;
    }
};

// A fault ends the process at once instead of waiting in the debugger.
LONG WINAPI end_on_fault(EXCEPTION_POINTERS*)
{
    std::fputs("fault: a late document touched the released configuration\n", stderr);
    std::fflush(stderr);
    // Exits with code 3, so the run fails visibly instead of hanging.
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

TEST_F(SvrCfgsRequest, ReleasingTheConfigurationInsideDoneWithTwoDocumentsPending)
{
    // shell fails on both servers and triggers done with an error while localize and game are
    // still slow on A.
    cfg_server a(
        "A", "",
        {{doc::shell, serve::not_found}, {doc::localize, serve::slow_valid}, {doc::game, serve::slow_valid}});
    cfg_server b("B", "", {{doc::shell, serve::not_found}});
    SetUnhandledExceptionFilter(end_on_fault);
    // allocate_shared puts the object and its control block in one fenced block.
    auto cfgs = std::allocate_shared<svr_cfgs>(fenced_allocator<svr_cfgs>());
    const int fenced_before = fenced_blocks;
    int calls = 0;
    start(*cfgs, {&a, &b}, [&](const wchar_t* error) {
        ++calls;
        EXPECT_NE(error, nullptr);
        // Drops the last owner inside done, which frees the configuration while two requests are
        // outstanding.
        cfgs.reset();
    });
    ASSERT_TRUE(sc_test::pump_until([&] { return calls > 0; }, 20000));
    EXPECT_EQ(fenced_blocks, fenced_before + 1);  // gone, memory fenced
    // The failure can come before the two slow requests reach the server.
    EXPECT_TRUE(sc_test::pump_until([&] { return a.asked(doc::localize) + a.asked(doc::game) == 2; }, 20000));
    sc_test::pump_for(sc_test::slow_ms + 1500);  // the two late documents arrive
    // Reaching this line with one call means the late documents neither touched the freed memory
    // nor called done again.
    EXPECT_EQ(calls, 1);
}

TEST_F(SvrCfgsRequest, EmptyServerListFailsLater)
{
    auto cfgs = std::make_shared<svr_cfgs>();
    done_log done;
    // With an empty list, done is not called from inside request_from. It is called with an error
    // later, once messages are pumped.
    cfgs->request_from({}, sc_test::project, sc_test::game_id, sc_test::platform, done.fn());
    EXPECT_FALSE(done.fired());
    ASSERT_TRUE(sc_test::pump_until([&] { return done.fired(); }, 5000));
    sc_test::pump_for(100);
    ASSERT_EQ(done.calls.size(), 1u);
    EXPECT_TRUE(done.calls[0].has_value());
}

}  // namespace
