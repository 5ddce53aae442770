/*
 * Sends one HTTP request and collects its response, following redirects. request builds a
 * request_t with a budget of 20 redirects and hands it to send, which repeats exchange while the
 * status counts as a redirect and redirect can rewrite the URL. exchange opens a connection,
 * writes the request text and feeds each read into an http_parser whose sink passes compressed
 * bodies through content_decoder and then hands bytes to on_data or appends them to resp.body.
 * Failures are written into resp as status and text: -1 for local, network and parse errors and
 * user aborts, 500 for decoding errors.
 */
#include "net/https_client.h"

#include "foundation/str_util.h"

#include "net/connection.h"
#include "net/content_decoder.h"

#include <algorithm>
#include <new>
#include <vector>

namespace https {

namespace {

bool is_redirect(int status)
{
    // Any status from 301 through 399 is followed; 300 is not.
    return status >= 301 && status <= 399;
}

// Empties the response so the next hop starts as if nothing had been received.
void reset(response_t& resp)
{
    resp.status = 0;
    resp.status_text.clear();
    resp.headers.clear();
    resp.received = 0;
    resp.content_length = 0;
    resp.body.clear();
}

// The status is replaced, so the caller sees -1 or 500 in place of the HTTP status.
void fail(response_t& resp, int status, std::string text)
{
    resp.status = status;
    resp.status_text = std::move(text);
}

// Content-Length is set on req.headers itself, so later hops send it again; Host always carries
// the port, e.g. "h:443".
std::string request_text(request_t& req, const url_t& url)
{
    if (!req.body.empty())
        set_header(req.headers, "Content-Length", std::to_string(req.body.size()));
    std::string text;
    text.reserve(256 + req.body.size());
    text += req.method + " " + url.path + " HTTP/1.1\r\n";
    text += "User-Agent: Mozilla/4.0\r\n";
    text += "Host: " + url.host + ":" + url.port + "\r\n";
    text += "Connection: Keep-Alive\r\n";
    for (const auto& h : req.headers)
        text += h.first + ": " + h.second + "\r\n";
    text += "\r\n";
    text += req.body;
    return text;
}

}  // namespace

std::shared_ptr<response_t> client::request(const std::string& method, const std::string& url,
                                            const header_list& headers, const std::string& body,
                                            data_fn on_data, progress_fn on_progress)
{
    net_global_init();
    auto resp = std::make_shared<response_t>();
    request_t req;
    req.max_redirects = 20;
    req.method = method;
    req.url = url;
    req.headers = headers;
    req.body = body;
    req.on_data = std::move(on_data);
    req.on_progress = std::move(on_progress);
    send(req, *resp);
    return resp;
}

void client::send(request_t& req, response_t& resp)
{
    for (;;) {
        // An allocation failure ends this hop with status -1, which is not a redirect, so send
        // then returns.
        try {
            exchange(req, resp);
        } catch (const std::bad_alloc&) {
            fail(resp, -1, "out of memory");
        }
        if (!is_redirect(resp.status))
            return;
        // Fails when the budget is spent or the response has no location.
        if (!redirect(req, resp)) {
            fail(resp, -1, "redirect failed");
            return;
        }
    }
}

bool client::redirect(request_t& req, response_t& resp)
{
    // With 20 allowed, the twentieth redirect is still followed and the next one fails.
    if (req.max_redirects == 0)
        return false;
    req.max_redirects -= 1;
    const std::string location = find_header(resp.headers, "location");
    if (location.empty())
        return false;
    // Resolved against the current URL, so relative targets in a chain build on the previous hop;
    // method and body stay as they were.
    req.url = resolve_location(req.url, location);
    reset(resp);
    return true;
}

void client::exchange(request_t& req, response_t& resp)
{
    url_t url;
    if (!parse_url(req.url, url)) {
        fail(resp, -1, "Invalid request url format!");
        return;
    }
    // A zero timeout falls back to the default, so no wait is unbounded.
    const std::uint32_t limit = timeout_ms ? timeout_ms : default_timeout_ms;

    connection conn;
    int r = conn.open(url, limit);
    if (r != 0) {
        fail(resp, -1, net_error_text("connect failed", r));
        return;
    }
    const std::string text = request_text(req, url);
    r = conn.write_all(text.data(), text.size());
    if (r != 0) {
        fail(resp, -1, net_error_text("socket send failed", r));
        return;
    }

    http_parser parser(resp, str_util::iequals(req.method, "HEAD"));
    content_decoder decoder;
    bool aborted = false;
    int decode_error = content_decoder::ok;

    const content_decoder::sink_fn deliver = [&](const char* data, std::size_t len) {
        if (req.on_data) {
            if (!req.on_data(data, static_cast<unsigned>(len))) {
                aborted = true;
                return false;
            }
        } else {
            // Reserves once, only for an uncompressed body of known length, capped at max_reserve:
            // a 10 MiB length reserves 1 MiB.
            if (resp.body.capacity() == 0 && resp.content_length > 0 && !parser.compressed())
                resp.body.reserve(static_cast<std::size_t>(std::min(resp.content_length, max_reserve)));
            resp.body.insert(resp.body.end(), data, data + len);
        }
        // received counts delivered (decoded) bytes, while the parser's body_bytes counts bytes as
        // received on the wire.
        resp.received += len;
        return true;
    };
    const http_parser::body_sink sink = [&](const char* data, std::size_t len) {
        if (is_redirect(resp.status))
            return true;  // a redirect's own body never reaches the caller
        if (parser.compressed()) {
            decode_error = decoder.feed(data, len, deliver);
            // A decoder abort is turned back into ok so the failure is reported from the aborted
            // flag rather than as a decode error.
            if (decode_error == content_decoder::aborted) {
                decode_error = content_decoder::ok;
                return false;
            }
            if (decode_error != content_decoder::ok)
                return false;
        } else if (!deliver(data, len)) {
            return false;
        }
        // Progress sees wire bytes against the announced length, which is 0 when none was given.
        if (req.on_progress && !req.on_progress(parser.body_bytes(), resp.content_length)) {
            aborted = true;
            return false;
        }
        return true;
    };

    // Not cleared: only the bytes each read returns are looked at.
    const std::unique_ptr<char[]> buf(new char[read_buffer_size]);
    for (;;) {
        char* into = buf.get();
        std::size_t room = read_buffer_size;
        // Over TLS only: a plain body is better served by one large recv
        // (each costs wineserver round trips under Wine) than by saving a copy.
        if (body_buffer && conn.is_tls() && req.on_data && parser.headers_done() && !parser.compressed() &&
            !is_redirect(resp.status)) {
            std::size_t got_room = 0;
            if (char* p = body_buffer(got_room); p && got_room > 0) {
                into = p;
                room = got_room;
            }
        }
        // A zero-byte read means the peer closed, which goes to finish instead of feed.
        const int n = conn.read(into, room, plain_read_timeout_ms);
        if (n < 0) {
            fail(resp, -1, net_error_text("socket recv failed", n));
            return;
        }
        const auto st = n == 0 ? parser.finish() : parser.feed(into, static_cast<std::size_t>(n), sink);
        if (st == http_parser::state::failed) {
            conn.disconnect();
            // A user abort is reported first, then decoder errors, and only then the parser's own
            // error text.
            if (aborted)
                fail(resp, -1, "user abort");
            else if (decode_error == content_decoder::init_failed)
                fail(resp, 500, "gzip init failed");
            else if (decode_error == content_decoder::data_error)
                fail(resp, 500, "gzip z_mem_error");
            else if (decode_error != content_decoder::ok)
                fail(resp, 500, "gzip decompress failed");
            else
                fail(resp, -1, parser.error());
            return;
        }
        if (st == http_parser::state::done)
            break;
        // The connection is dropped without reading the redirect's body.
        if (parser.headers_done() && is_redirect(resp.status))
            break;  // the redirect is followed without reading its body
    }
    conn.disconnect();
    if (parser.compressed() && decoder.started() && !decoder.finished() && !is_redirect(resp.status)) {
        fail(resp, 500, "gzip decompress failed");  // the compressed stream stops short
        return;
    }
    // Without a usable length, content_length reports what was delivered: a chunked body of 1000
    // decoded bytes gives 1000.
    if (resp.content_length == 0)
        resp.content_length = resp.received;
}

}  // namespace https
