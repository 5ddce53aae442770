/*
 * Runs the https::client against local scripted servers, plain and over TLS, and checks the
 * status, status text, body, announced length and byte counts it reports. Each server script reads
 * one request, sends a canned response in pieces of a chosen size and ends the connection in one
 * of the ways finish knows. The get helper makes one request in collected, streamed or
 * reserved-room mode and times it. A table test runs every scripted response through each mode.
 * Further tests cover the request text, redirects, timeouts, fallback to the next address, caller
 * aborts, progress, certificate checks and the abort_all/allow_all switch. After abort_all, new
 * requests are refused until allow_all runs.
 */
#include "net/https_client.h"
#include "net/connection.h"
#include "tests/unit/net/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using net_test::conn;
using net_test::server;
using clock_type = std::chrono::steady_clock;

// How finish ends a scripted connection. hold keeps it open, so a client that still waits for more
// bytes blocks there.
enum class ending { orderly, reset, hold, silent };

// Result of one get call: the response, the body as the callbacks saw it, and the wall time of the
// request.
struct outcome {
    std::shared_ptr<https::response_t> resp;
    std::string streamed;  // what on_data received
    double seconds = 0;
};

// A body collected in a small area the way a file writer does it: reads go
// into the room it offers, bytes delivered in place are taken without a copy,
// others are moved to the fill point; a full area is handed on.
struct reserved_area {
    // Kept small so that large bodies fill and flush the area many times; a 300000-byte body
    // flushes it 3000 times.
    static constexpr std::size_t size = 100;
    char area[size];
    // Fill point: bytes [0, used) are pending and not yet appended to out.
    std::size_t used = 0;
    // Where full areas are appended; get points it at outcome::streamed. The area does not own it.
    std::string* out;
    // Counts the steps of take whose source pointer was exactly the fill point, meaning the client
    // had written those bytes into the offered room.
    int in_place = 0;
    std::atomic<bool>* offered = nullptr;  // set once room is offered

    // Hands out the free tail of the area: with used at 30, room becomes 70 and the pointer is
    // area + 30. take flushes a full area at once, so room is never zero here.
    char* reserve(std::size_t& room)
    {
        if (offered)
            *offered = true;
        room = size - used;
        return area + used;
    }
    // Consumes n bytes in steps no larger than the free room, so input longer than the room wraps
    // across flushes. Example: used 90, n 25 gives a step of 10 that fills and flushes the area,
    // then a step of 15 from offset 0.
    void take(const char* d, std::size_t n)
    {
        while (n > 0) {
            const std::size_t k = std::min(n, size - used);
            // Bytes already sitting at the fill point stay where they are. Other bytes are moved
            // with memmove, because the source may lie inside the area itself, further along,
            // after framing that was read into the room.
            if (d == area + used)
                ++in_place;
            else
                std::memmove(area + used, d, k);
            used += k;
            d += k;
            n -= k;
            // A full area is appended to out and restarted; a partial one is handed on by get
            // after the request.
            if (used == size) {
                out->append(area, size);
                used = 0;
            }
        }
    }
};

// collected leaves the body in resp.body, streamed hands it to on_data, and reserved also offers
// room through body_buffer.
enum class mode { collected, streamed, reserved };

// Builds a fresh client for each call, wires the callbacks for the mode, and times the request
// from start to return. in_place and offered are optional outputs for the reserved mode.
outcome get(const std::string& url, mode how = mode::collected, std::uint32_t timeout_ms = 20000,
            int* in_place = nullptr, std::atomic<bool>* offered = nullptr)
{
    outcome o;
    https::client c;
    c.timeout_ms = timeout_ms;
    https::data_fn on_data;
    // Built in every mode, but only the reserved mode touches it. In the other modes used stays 0,
    // so the later append adds nothing.
    reserved_area area{{}, 0, &o.streamed, 0, offered};
    if (how == mode::streamed)
        on_data = [&](const char* d, unsigned n) {
            o.streamed.append(d, n);
            return true;
        };
    if (how == mode::reserved) {
        // Both lambdas capture the area by reference, so they are valid only while request runs
        // inside this call.
        c.body_buffer = [&](std::size_t& room) { return area.reserve(room); };
        on_data = [&](const char* d, unsigned n) {
            area.take(d, n);
            return true;
        };
    }
    const auto start = clock_type::now();
    // No extra headers, no body and no progress callback; an empty on_data means the body is
    // collected.
    o.resp = c.request("GET", url, {}, "", on_data, {});
    o.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    // Hands on what the last partial area holds: a 250-byte body leaves 50 bytes here after two
    // flushes.
    o.streamed.append(area.area, area.used);
    if (in_place)
        *in_place = area.in_place;
    return o;
}

// Bool form for tests that need only collected or streamed mode.
outcome get(const std::string& url, bool stream, std::uint32_t timeout_ms = 20000)
{
    return get(url, stream ? mode::streamed : mode::collected, timeout_ms);
}

// True unless the server held the connection and the client never left it.
bool finish(conn& c, ending e)
{
    // Every case except hold returns true; hold_open's result decides whether the connection
    // counts as abandoned.
    switch (e) {
        case ending::orderly:
            c.close();
            break;
        case ending::reset:
            c.close_reset();
            break;
        case ending::hold:
            // Longer than the client's own timeout: a client that waits for
            // the close fails instead of finishing late.
            return c.hold_open(60000);
        case ending::silent:
            c.close_silent();
            break;
    }
    return true;
}

// extra headers must end in their own CRLF. Example: http_ok("hello") announces Content-Length: 5.
std::string http_ok(const std::string& body, const std::string& extra = "")
{
    return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// Hex size line, the data, then CRLF. A 1000-byte piece gives the size line "3e8"; 20 bytes hold
// any size_t in hex plus the CRLF.
std::string chunk(const std::string& data)
{
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// Deterministic, varied text of exactly n bytes. The loop can overshoot by one number and its
// comma, which resize cuts off.
std::string text_of(std::size_t n)
{
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; s.size() < n; ++i)
        s += std::to_string(i * 2654435761u % 100000) + ",";
    s.resize(n);
    return s;
}

TEST(HttpsClient, ScriptTable)
{
    // plain decoded is 20000 bytes; packed is its gzip form, which the gzip rows send.
    const std::string plain = text_of(20000);
    const std::string packed = net_test::gzip(plain);
    std::string bad_gzip = net_test::gzip(text_of(5000));
    // Flips bits in byte 20 of the compressed stream so that it no longer inflates.
    bad_gzip[20] = static_cast<char>(bad_gzip[20] ^ 0x5a);
    // Keeps the first half of the compressed stream, so inflating runs out of input before the
    // end.
    const std::string short_gzip = packed.substr(0, packed.size() / 2);
    std::string chunked_gzip;
    // Splits packed into 1000-byte chunks, the last one shorter, as body for the chunked gzip row.
    for (std::size_t off = 0; off < packed.size(); off += 1000)
        chunked_gzip += chunk(packed.substr(off, 1000));

    // piece is the send size handed to conn::send, one byte in the "a byte per send" rows. status
    // -1 marks a failure reported by the client, and content_length is what resp.content_length
    // must be.
    struct row {
        const char* name;
        std::string response;
        std::size_t piece;
        ending end;
        int status;
        std::string text;  // a trailing '*' compares only the part before it; empty: any text
        std::string body;
        std::uint64_t content_length;
        // Over TLS, what follows the head is sent once the client has offered
        // its room, so that it is read there.
        bool into_room = false;
    } rows[] = {
        {"length", http_ok("hello"), 0, ending::orderly, 200, "OK", "hello", 5, true},
        {"length, a byte per send", http_ok("hello world"), 1, ending::orderly, 200, "OK", "hello world", 11,
         true},
        {"length, extra bytes, server keeps the connection", http_ok("0123456789") + "abcd", 0, ending::hold,
         200, "OK", "0123456789", 10, true},
        {"204, server keeps the connection", "HTTP/1.1 204 No Content\r\n\r\n", 0, ending::hold, 204,
         "No Content", "", 0},
        {"neither length nor chunks: read until close", "HTTP/1.1 200 OK\r\n\r\n" + plain, 333,
         ending::orderly, 200, "OK", plain, plain.size(), true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("hello") + "0\r\n\r\n", 0,
         ending::orderly, 200, "OK", "hello", 5, true},
        {"chunked, a byte per send",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("ab") + chunk("cde") + "0\r\n\r\n",
         1, ending::orderly, 200, "OK", "abcde", 5, true},
        {"gzip with a length (bytes on the wire), a byte per send",
         http_ok(packed, "Content-Encoding: gzip\r\n"), 1, ending::hold, 200, "OK", plain, packed.size()},
        {"chunked gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_gzip +
             "0\r\n\r\n",
         17, ending::orderly, 200, "OK", plain, plain.size()},
        {"corrupt gzip", http_ok(bad_gzip, "Content-Encoding: gzip\r\n"), 0, ending::orderly, 500,
         "gzip z_mem_error", "", 0},
        {"gzip stream stops short", http_ok(short_gzip, "Content-Encoding: gzip\r\n"), 0, ending::orderly,
         500, "gzip decompress failed", "", 0},
        {"closed before the announced length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123", 0,
         ending::orderly, -1, "incomplete body: connection closed after 4 of 10 bytes", "", 0, true},
        {"chunked without the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("hello"), 0, ending::orderly, -1,
         "incomplete body: connection closed before the last chunk", "", 0, true},
        {"non-hex chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\nhello\r\n0\r\n\r\n", 0, ending::hold,
         -1, "invalid response: bad chunk size", "", 0, true},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", 0, ending::hold, -1,
         "invalid response: bad Content-Length", "", 0},
        {"endless header", "HTTP/1.1 200 OK\r\n" + std::string(100000, 'h'), 4096, ending::hold, -1,
         "invalid response: header block too large", "", 0},
        // Whether the reset or the end of the stream is seen first is the stack's choice.
        {"reset in the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0, ending::reset, -1, "",
         "", 0, true},
        {"closed before any byte", "", 0, ending::orderly, -1,
         "incomplete response: connection closed before the end of the header", "", 0},
        {"interim 100 Continue", "HTTP/1.1 100 Continue\r\n\r\n" + http_ok("final"), 0, ending::orderly, 200,
         "OK", "final", 5},
        {"304 without location", "HTTP/1.1 304 Not Modified\r\n\r\n", 0, ending::hold, -1, "redirect failed",
         "", 0},
        {"404 with its page", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", 0, ending::orderly,
         404, "Not Found", "nope", 4, true},
    };

    // The client reads into the room a file writer offers only over TLS, the
    // way HTTPS downloads go: that mode runs there.
    const std::string data = net_test::data_dir();
    // The certificate paths are built even when data is empty; the secure server is only started
    // when data is set.
    const net_test::tls_setup tls{data + "/good.pem", data + "/good.key"};
    for (const auto& r : rows) {
        // Reset for each row and read after both servers are gone, so every script has finished by
        // then.
        std::atomic<int> abandoned{0};  // connections the client waited on instead of leaving
        std::atomic<bool> offered{false};
        {
            // Sends the whole response in the row's pieces, then ends the connection as the row
            // says.
            server clear([&](conn& c) {
                c.read_request();
                c.send(r.response, r.piece);
                if (!finish(c, r.end))
                    ++abandoned;
            });
            // Started only when the data directory is set, so plain rows still run without
            // certificates.
            std::optional<server> secure;
            if (!data.empty())
                secure.emplace(
                    [&](conn& c) {
                        c.read_request();
                        // For into_room rows, head is the offset just past the blank line, so the
                        // head goes first. Otherwise head is 0, the first send is empty and all
                        // bytes follow.
                        const std::size_t head = r.into_room ? r.response.find("\r\n\r\n") + 4 : 0;
                        c.send(std::string_view(r.response).substr(0, head), r.piece);
                        const auto limit = clock_type::now() + std::chrono::seconds(10);
                        // Polls every millisecond until the client offers room, giving up after 10
                        // s and sending the rest anyway.
                        while (r.into_room && !offered && clock_type::now() < limit)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        c.send(std::string_view(r.response).substr(head), r.piece);
                        if (!finish(c, r.end))
                            ++abandoned;
                    },
                    &tls);
            // Both servers serve the same row, so each mode sees the same bytes and the same
            // ending.
            for (mode how : {mode::collected, mode::streamed, mode::reserved}) {
                // The reserved mode needs the secure server and is skipped without it.
                if (how == mode::reserved && !secure)
                    continue;
                const bool stream = how != mode::collected;
                SCOPED_TRACE(std::string(r.name) + (how == mode::collected ? ", collected"
                                                    : how == mode::streamed
                                                        ? ", streamed"
                                                        : ", over TLS into reserved room"));
                // Cleared before each mode, so a room offered in one mode cannot satisfy the check
                // of another.
                offered = false;
                const auto o =
                    get((how == mode::reserved ? *secure : clear).url("/t"), how, 20000, nullptr, &offered);
                if (how == mode::reserved && r.into_room) {
                    EXPECT_TRUE(offered) << "the client offered no room for the body";
                }
                const auto& resp = *o.resp;
                EXPECT_EQ(resp.status, r.status);
                // Empty text accepts any non-empty status text; a trailing '*' compares only the
                // part before it.
                if (r.text.empty())
                    EXPECT_FALSE(resp.status_text.empty());
                else if (r.text.back() == '*')
                    EXPECT_EQ(resp.status_text.substr(0, r.text.size() - 1),
                              r.text.substr(0, r.text.size() - 1))
                        << resp.status_text;
                else
                    EXPECT_EQ(resp.status_text, r.text);
                // Body checks are skipped for client failures (-1) and gzip errors (500). For gzip
                // with a length, content_length is the wire size, packed.size(), while received
                // counts decoded bytes.
                if (r.status > 0 && r.status != 500) {
                    const std::string got =
                        stream ? o.streamed : std::string(resp.body.begin(), resp.body.end());
                    EXPECT_EQ(got.size(), r.body.size());
                    EXPECT_TRUE(got == r.body);
                    EXPECT_EQ(resp.content_length, r.content_length);
                    EXPECT_EQ(resp.received, r.body.size());
                    if (stream) {
                        // Bytes given to on_data are not kept in resp.body as well.
                        EXPECT_TRUE(resp.body.empty());
                    }
                }
            }
        }  // the server's end waits for its connections
        // The servers have been destroyed by now, so every hold_open has returned and been
        // counted.
        EXPECT_EQ(abandoned.load(), 0)
            << r.name << ": the client waited for a connection it no longer needed";
    }
    // Skipped at the end, after the plain runs, so their results still count.
    if (data.empty())
        GTEST_SKIP() << "NET_TEST_DATA is not set: the rows ran over plain HTTP only";
}

// The fragment is dropped from the request line, and the caller's content-length of 9 is replaced
// by the real body length 5. The caller's headers stay in their order after Host and User-Agent.
TEST(HttpsClient, RequestTextCarriesPathHostAndBodyLength)
{
    server srv([](conn& c) {
        c.read_request();
        c.send(http_ok(""));
        c.close();
    });
    https::client c;
    auto resp =
        c.request("POST", srv.url("/a?b=1#frag"), {{"X-One", "1"}, {"content-length", "9"}}, "hello", {}, {});
    EXPECT_EQ(resp->status, 200);
    const auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string& head = reqs[0];
    // rfind with position 0 tests that the head starts with this request line.
    EXPECT_EQ(head.rfind("POST /a?b=1 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(srv.port()) + "\r\n"), std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/4.0\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nX-One: 1\r\ncontent-length: 5\r\n\r\n"), std::string::npos) << head;
}

// /r/<n> answers with a redirect to /r/<n+1> (in several spellings) until n
// reaches the limit, then with the final page.
void redirect_chain(conn& c, int limit)
{
    // Reads the path from a request line such as "GET /r/7 HTTP/1.1": it starts after the 4-byte
    // "GET " and ends at the next space, giving "/r/7" and n = 7.
    const std::string head = c.read_request();
    const auto sp = head.find(' ', 4);
    const std::string path = head.substr(4, sp - 4);
    const int n = std::stoi(path.substr(path.rfind('/') + 1));
    if (n >= limit) {
        c.send(http_ok("final page"));
    } else {
        const std::string next = std::to_string(n + 1);
        // Chosen by n % 4. From /r/n each form resolves to /r/n+1; for example, "../r/2" from /r/1
        // gives /r/2.
        const std::string forms[] = {next, "../r/" + next, "/r/" + next, "./" + next};
        // Each redirect carries a body, so a client that delivered it would change what the caller
        // receives.
        const std::string body = "redirect body " + std::to_string(n);
        c.send("HTTP/1.1 302 Found\r\nLocation: " + forms[n % 4] +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    c.close();
}

// A limit of 20 means /r/0 to /r/19 redirect and /r/20 answers: 20 redirects followed and 21
// requests made. Only "final page" (10 bytes) reaches on_data.
TEST(HttpsClient, TwentyRedirectsAreFollowedWithoutTheirBodies)
{
    server srv([](conn& c) { redirect_chain(c, 20); });
    const auto o = get(srv.url("/r/0"), true);
    EXPECT_EQ(o.resp->status, 200);
    EXPECT_EQ(o.streamed, "final page");
    EXPECT_EQ(o.resp->content_length, 10u);
    EXPECT_EQ(srv.hits(), 21);
    const auto collected = get(srv.url("/r/0"));
    EXPECT_EQ(std::string(collected.resp->body.begin(), collected.resp->body.end()), "final page");
}

// With a limit of 21, all 21 requests up to /r/20 redirect, and the client stops at the redirect
// that would be the twenty-first, streaming nothing.
TEST(HttpsClient, TheTwentyFirstRedirectFails)
{
    server srv([](conn& c) { redirect_chain(c, 21); });
    const auto o = get(srv.url("/r/0"), true);
    EXPECT_EQ(o.resp->status, -1);
    EXPECT_EQ(o.resp->status_text, "redirect failed");
    EXPECT_EQ(o.streamed, "");
    EXPECT_EQ(srv.hits(), 21);
}

// A 301 without Location cannot be followed, so it fails the same way as too many redirects.
TEST(HttpsClient, RedirectWithoutLocationFails)
{
    server srv([](conn& c) {
        c.read_request();
        c.send("HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n");
        c.close();
    });
    const auto o = get(srv.url());
    EXPECT_EQ(o.resp->status, -1);
    EXPECT_EQ(o.resp->status_text, "redirect failed");
}

// The server holds the connection for 9 s without answering. The read must fail with a recv error
// after at least 4.5 s and in under 15 s.
TEST(HttpsClient, SilentServerTimesOutOnRead)
{
    server srv([](conn& c) {
        c.read_request();
        c.hold_open(9000);
    });
    const auto o = get(srv.url());
    EXPECT_EQ(o.resp->status, -1);
    EXPECT_EQ(o.resp->status_text.rfind("socket recv failed:", 0), 0u) << o.resp->status_text;
    EXPECT_GE(o.seconds, 4.5);
    EXPECT_LT(o.seconds, 15.0);
}

// A port that refuses must fail at connect, well under 10 s.
TEST(HttpsClient, RefusedPortFailsFast)
{
    const auto o = get("http://127.0.0.1:" + std::to_string(net_test::refused_port()) + "/");
    EXPECT_EQ(o.resp->status, -1);
    EXPECT_EQ(o.resp->status_text.rfind("connect failed:", 0), 0u) << o.resp->status_text;
    EXPECT_LT(o.seconds, 10.0);
}

// The timeout passed to get is 1500 ms, so the connect must fail after at least 1.2 s and in under
// 10 s.
TEST(HttpsClient, ConnectThatNeverCompletesTimesOut)
{
    // A listener that never accepts, its queue filled: further connects hang.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Port 0 in the zeroed address lets the system pick the port, which getsockname then reads
    // back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<SOCKET> fillers;
    // Eight non-blocking connects against a backlog of 1 fill the queue. The 200 ms sleep lets
    // them settle before the client tries.
    for (int i = 0; i < 8; ++i) {
        SOCKET f = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nb = 1;
        ioctlsocket(f, FIONBIO, &nb);
        connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto o = get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", false, 1500);
    for (SOCKET f : fillers)
        closesocket(f);
    closesocket(listener);
    EXPECT_EQ(o.resp->status, -1);
    EXPECT_EQ(o.resp->status_text.rfind("connect failed:", 0), 0u) << o.resp->status_text;
    EXPECT_GE(o.seconds, 1.2);
    EXPECT_LT(o.seconds, 10.0);
}

// Calls connect_first directly with a hand-built two-entry list: the refused port first, then the
// listening server.
TEST(HttpsClient, RefusedAddressGivesWayToTheNextOne)
{
    server srv([](conn& c) {
        c.read_request();
        c.close();
    });
    // Two resolved addresses: the first refuses, the second listens.
    sockaddr_in addrs[2] = {};
    addrinfo list[2] = {};
    const int ports[2] = {net_test::refused_port(), srv.port()};
    for (int i = 0; i < 2; ++i) {
        addrs[i].sin_family = AF_INET;
        addrs[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addrs[i].sin_port = htons(static_cast<u_short>(ports[i]));
        list[i].ai_family = AF_INET;
        list[i].ai_socktype = SOCK_STREAM;
        list[i].ai_protocol = IPPROTO_TCP;
        list[i].ai_addr = reinterpret_cast<sockaddr*>(&addrs[i]);
        list[i].ai_addrlen = sizeof addrs[i];
    }
    list[0].ai_next = &list[1];
    SOCKET s = INVALID_SOCKET;
    const auto start = clock_type::now();
    // Returns 0 and fills s once an address accepts.
    EXPECT_EQ(https::connect_first(list, 20000, s), 0);
    // Far below the 20 s a wait on the refused address would take.
    EXPECT_LT(std::chrono::duration<double>(clock_type::now() - start).count(), 10.0);
    ASSERT_NE(s, INVALID_SOCKET);
    // Sends a request so that the script's read_request returns and the server can close.
    send(s, "GET / HTTP/1.1\r\n\r\n", 18, 0);
    closesocket(s);

    // "localhost" reaches a server on 127.0.0.1 whatever the resolver lists first.
    const auto o = get("http://localhost:" + std::to_string(srv.port()) + "/");
    // The script closes without an answer, so a status of -1 shows the client got through.
    EXPECT_EQ(o.resp->status, -1);  // the script closes without an answer
    EXPECT_LT(o.seconds, 10.0);
}

// An empty URL fails while the URL is parsed. The .invalid name never resolves, and that shows up
// as a connect failure.
TEST(HttpsClient, BadAddressAndUnknownHost)
{
    const auto bad = get("");
    EXPECT_EQ(bad.resp->status, -1);
    EXPECT_EQ(bad.resp->status_text, "Invalid request url format!");
    const auto unknown = get("http://no-such-host.invalid/");
    EXPECT_EQ(unknown.resp->status, -1);
    EXPECT_EQ(unknown.resp->status_text.rfind("connect failed:", 0), 0u) << unknown.resp->status_text;
}

// A 2 MiB body sent in 64 KiB pieces. The same client is used for both requests, each aborted from
// a different callback.
TEST(HttpsClient, CallerAbortsFromEitherCallback)
{
    const std::string big = text_of(2 * 1024 * 1024);
    server srv([&](conn& c) {
        c.read_request();
        c.send(http_ok(big), 64 * 1024);
        c.close();
    });
    https::client cl;
    int data_calls = 0;
    // Returning false from on_data ends the request at once, after exactly one call.
    auto r1 = cl.request("GET", srv.url(), {}, "",
                         [&](const char*, unsigned) {
                             ++data_calls;
                             return false;
                         },
                         {});
    EXPECT_EQ(r1->status, -1);
    EXPECT_EQ(r1->status_text, "user abort");
    EXPECT_EQ(data_calls, 1);

    std::uint64_t last = 0;
    // Progress returns false once got reaches 100000, so the last report lies at or past 100000
    // and below the full size.
    auto r2 = cl.request("GET", srv.url(), {}, "", {}, [&](std::uint64_t got, std::uint64_t total) {
        EXPECT_EQ(total, big.size());
        last = got;
        return got < 100000;
    });
    EXPECT_EQ(r2->status, -1);
    EXPECT_EQ(r2->status_text, "user abort");
    EXPECT_GE(last, 100000u);
    EXPECT_LT(last, big.size());
}

// Progress counts compressed bytes on the wire, not decoded ones. got never goes backwards and
// ends at the announced length, packed.size(), while the body is the 300000-byte plain text.
TEST(HttpsClient, ProgressCountsTheWireBytesAgainstTheLength)
{
    const std::string plain = text_of(300000);
    const std::string packed = net_test::gzip(plain);
    server srv([&](conn& c) {
        c.read_request();
        c.send(http_ok(packed, "Content-Encoding: gzip\r\n"), 4000);
        c.close();
    });
    https::client cl;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    auto resp = cl.request("GET", srv.url(), {}, "", {}, [&](std::uint64_t got, std::uint64_t total) {
        reports.emplace_back(got, total);
        return true;
    });
    ASSERT_EQ(resp->status, 200);
    EXPECT_TRUE(std::string(resp->body.begin(), resp->body.end()) == plain);
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].first, reports[i].first);
    EXPECT_EQ(reports.back().first, packed.size());
    EXPECT_EQ(reports.back().second, packed.size());
}

// ---- TLS --------------------------------------------------------------------

class Tls : public ::testing::Test {
protected:
    // Tests in this fixture skip when no data directory is set.
    void SetUp() override
    {
        dir_ = net_test::data_dir();
        if (dir_.empty())
            GTEST_SKIP() << "NET_TEST_DATA is not set (the CTest fixtures make the certificates)";
    }
    // Certificate and key named by stem in the data directory. version goes to tls_setup; the
    // tests pass 12 or 13 or leave it 0.
    net_test::tls_setup setup(const std::string& stem, int version = 0) const
    {
        return {dir_ + "/" + stem + ".pem", dir_ + "/" + stem + ".key", version};
    }
    std::string dir_;
};

TEST_F(Tls, BothVersionsServeTheBody)
{
    const std::string big = text_of(1500000);
    // Runs the same 1500000-byte body once with the server held to each TLS version.
    for (int version : {12, 13}) {
        SCOPED_TRACE("TLS 1." + std::to_string(version - 10));
        const auto s = setup("good", version);
        server srv(
            [&](conn& c) {
                c.read_request();
                c.send(http_ok(big), 100000);
                c.close();
            },
            &s);
        const auto o = get(srv.url("/big"), true);
        EXPECT_EQ(o.resp->status, 200) << o.resp->status_text;
        EXPECT_TRUE(o.streamed == big);
        // The server reports the protocol code it used: 0x0303 for 12, 0x0304 for 13.
        EXPECT_EQ(srv.tls_version(), version == 12 ? 0x0303 : 0x0304);
    }
}

// Decrypted body bytes go straight into the room a file writer offers, and
// what lands there is delivered in place; chunk framing read into the room
// is moved over by the data after it.
TEST_F(Tls, BodyIsReadIntoTheRoomOffered)
{
    const std::string big = text_of(300000);
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 777-byte chunks put size lines in the middle of what gets read into the room, and data has
    // to move over them.
    for (std::size_t off = 0; off < big.size(); off += 777)
        chunked += chunk(big.substr(off, 777));
    chunked += "0\r\n\r\n";
    // Once with Content-Length and once chunked, each over TLS 1.3 in 50000-byte sends.
    for (const std::string& response : {http_ok(big), chunked}) {
        SCOPED_TRACE(response.substr(0, 40));
        const auto s = setup("good", 13);
        server srv(
            [&](conn& c) {
                c.read_request();
                c.send(response, 50000);
                c.close();
            },
            &s);
        int in_place = 0;
        const auto o = get(srv.url("/big"), mode::reserved, 20000, &in_place);
        EXPECT_EQ(o.resp->status, 200) << o.resp->status_text;
        EXPECT_TRUE(o.streamed == big);
        // With 300000 bytes and a 100-byte area the bound is 750 in-place steps.
        EXPECT_GT(in_place, static_cast<int>(big.size() / reserved_area::size / 4));
    }
}

// Without a length or chunks, the body ends at the close, and over TLS that still yields 200 with
// the full text.
TEST_F(Tls, BodyUntilCloseEndsAtTheCloseNotification)
{
    const auto s = setup("good");
    server srv(
        [&](conn& c) {
            c.read_request();
            c.send("HTTP/1.1 200 OK\r\n\r\nuntil the end");
            c.close();
        },
        &s);
    const auto o = get(srv.url());
    EXPECT_EQ(o.resp->status, 200) << o.resp->status_text;
    EXPECT_EQ(std::string(o.resp->body.begin(), o.resp->body.end()), "until the end");
}

TEST_F(Tls, WholeRecordsAreDeliveredWithoutWaitingForTheNextOne)
{
    // The client reads many records per call when they are there already; a
    // record that has only partly arrived must not hold back the ones before it.
    const std::string first = text_of(40000);  // three records
    const std::string second = "the rest";
    // Atomic because the client's callback writes it and the server thread's predicate reads it.
    std::atomic<std::size_t> delivered{0};
    // Written by the server thread and read after the server is destroyed at the end of each loop
    // pass.
    bool released_by_client = false;
    // 3 bytes split the record header and 20 bytes split its body; the rest is held back.
    for (std::size_t head : {std::size_t{3}, std::size_t{20}}) {  // inside the record header, then its body
        SCOPED_TRACE("held after " + std::to_string(head) + " bytes of the last record");
        delivered = 0;
        const auto s = setup("good", 13);
        server srv(
            [&](conn& c) {
                c.read_request();
                c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(first.size() + second.size()) +
                       "\r\n\r\n" + first);
                // Sends part of the last record, then waits up to 5000 ms for the predicate. It
                // returns whether the predicate, meaning the client delivering all of first, ended
                // the wait.
                released_by_client = c.send_split_record(
                    second, head, [&] { return delivered.load() == first.size(); }, 5000);
                c.close();
            },
            &s);
        https::client client;
        std::string body;
        const auto resp = client.request("GET", srv.url(), {}, "",
                                         [&](const char* d, unsigned n) {
                                             body.append(d, n);
                                             delivered = body.size();
                                             return true;
                                         },
                                         {});
        EXPECT_EQ(resp->status, 200) << resp->status_text;
        EXPECT_TRUE(body == first + second);
        EXPECT_TRUE(released_by_client) << "the body before the split record waited for it";
    }
}

// close_silent after 9 of the 50 announced bytes ("only part" is 9 bytes) must fail as incomplete,
// not end the body.
TEST_F(Tls, TruncatedBodyFails)
{
    const auto s = setup("good");
    server srv(
        [&](conn& c) {
            c.read_request();
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly part");
            c.close_silent();
        },
        &s);
    const auto o = get(srv.url());
    EXPECT_EQ(o.resp->status, -1);
    EXPECT_EQ(o.resp->status_text, "incomplete body: connection closed after 9 of 50 bytes");
}

// For each certificate the handshake must fail at connect, so the script never reads a request and
// no body arrives.
TEST_F(Tls, UntrustedCertificatesAreRefused)
{
    for (const char* stem : {"unknown_ca", "wrong_host", "expired"}) {
        SCOPED_TRACE(stem);
        const auto s = setup(stem);
        bool served = false;
        server srv(
            [&](conn& c) {
                served = !c.read_request().empty();
                c.send(http_ok("secret"));
                c.close();
            },
            &s);
        const auto o = get(srv.url());
        EXPECT_EQ(o.resp->status, -1);
        EXPECT_EQ(o.resp->status_text.rfind("connect failed:", 0), 0u) << o.resp->status_text;
        EXPECT_FALSE(served);
        EXPECT_TRUE(o.resp->body.empty());
    }
}

// The client waits 1500 ms while the server holds for 6000 ms, so the failure comes from the
// client's timeout.
TEST_F(Tls, SilentServerTimesOut)
{
    const auto s = setup("good");
    server srv(
        [&](conn& c) {
            c.read_request();
            c.hold_open(6000);
        },
        &s);
    const auto o = get(srv.url(), false, 1500);
    EXPECT_EQ(o.resp->status, -1);
    EXPECT_EQ(o.resp->status_text.rfind("socket recv failed:", 0), 0u) << o.resp->status_text;
    EXPECT_LT(o.seconds, 10.0);
}

// The bytes come in on a thread of their own: an abort must still stop the
// reader, whether it waits for them or the receiver waits in its recv.
TEST_F(Tls, AbortStopsAnExchangeWaitingForTheBody)
{
    // The server sends 7 of 100 bytes and then holds for 9 s, so the streamed reader is waiting
    // for more when the abort arrives.
    const auto s = setup("good");
    server srv(
        [&](conn& c) {
            c.read_request();
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
            c.hold_open(9000);
        },
        &s);
    outcome o;
    // The request runs on its own thread so this thread can call abort_all 800 ms in.
    std::thread t([&] { o = get(srv.url(), true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto start = clock_type::now();
    https::abort_all();
    t.join();
    // Re-enabled right after the join, before the checks, so a failed check cannot leave later
    // tests refused.
    https::allow_all();
    const double stopped_after = std::chrono::duration<double>(clock_type::now() - start).count();
    EXPECT_EQ(o.resp->status, -1) << o.resp->status_text;
    EXPECT_EQ(o.resp->status_text.rfind("socket recv failed:", 0), 0u) << o.resp->status_text;
    EXPECT_EQ(o.streamed, "partial");
    // Must be well under the server's 9 s hold.
    EXPECT_LT(stopped_after, 6.0) << "the read waited for the server instead of stopping";
}

}  // namespace

namespace {

TEST(HttpsClient, AbortStopsExchangesInFlightAndRefusesNewOnes)
{
    // A body read until the close: an abort must fail it, not end it as complete.
    server srv([](conn& c) {
        c.read_request();
        c.send("HTTP/1.1 200 OK\r\n\r\npartial");
        c.hold_open(9000);
    });
    outcome o;
    // Collected mode with a body read until the close; the abort must make it fail rather than end
    // as complete.
    std::thread t([&] { o = get(srv.url()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = clock_type::now();
    https::abort_all();
    t.join();
    const double stopped_after = std::chrono::duration<double>(clock_type::now() - start).count();
    EXPECT_EQ(o.resp->status, -1) << o.resp->status_text;
    // The server holds the connection for 9 s.
    EXPECT_LT(stopped_after, 6.0) << "the read waited for the server instead of stopping";

    // Until allow_all, new requests fail at connect.
    const auto refused = get(srv.url());
    EXPECT_EQ(refused.resp->status, -1);
    EXPECT_EQ(refused.resp->status_text.rfind("connect failed:", 0), 0u) << refused.resp->status_text;

    // After allow_all, a fresh server answers 200 again.
    https::allow_all();
    server ok([](conn& c) {
        c.read_request();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        c.close();
    });
    EXPECT_EQ(get(ok.url()).resp->status, 200);
}

}  // namespace
