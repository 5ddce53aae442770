/*
 * Runs HTTP requests posted to the calling thread's task pool and hands their results back as
 * callbacks. create_req_node builds a heap req_node and posts it with three functions. The first,
 * http_thread_func, runs run_request on a worker, which streams the body into memory or through a
 * file sink. The second, a relay, reports the progress atomics. The third, the completion on the
 * calling thread, calls done and then deletes the node. get_ini and get_json parse the body first,
 * and the try_ forms chain them over a list of addresses, one completion at a time.
 */
#include "net/async_http.h"

#include "foundation/kill_point.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "net/file_sink.h"
#include "net/https_client.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <utility>

namespace async_http {

namespace {

#if defined(__GNUC__)
void set_error(req_node* node, int code, const char* fmt, ...) __attribute__((format(gnu_printf, 3, 4)));
#endif

// Formats the text (at most 4095 characters), logs it as data and records it.
void set_error(req_node* node, int code, const char* fmt, ...)
{
    // vsnprintf cuts longer text and always ends the buffer, so a long URL cannot overrun it.
    char text[4096];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    node->error_code = code;  // first: the request stays failed even if the text cannot be kept
    // Logged through "%s" so that a percent sign in a URL is not read as a format.
    log_printf("%s", text);
    node->error_text = text;
}

// Gives the memory of a body back at once (clear keeps the capacity).
void drop_body(req_node* node) noexcept
{
    std::vector<char>().swap(node->response);
}

using str_util::utf8;

// Small buffers: the writer keeps up with the network, and they stay in the cache.
constexpr std::size_t download_buffer_size = 256 * 1024;
constexpr unsigned download_buffers = 4;

// Calls fn later on this thread (the next tick that fires timers).
void call_later(std::function<void()> fn)
{
    task_pool::set_timeout(0, nullptr, [fn = std::move(fn)](task_pool::timer*, void*) { fn(); });
}

void run_request(req_node* node)
{
    const bool to_file = !node->local_path.empty();
    // The disk is written on a thread of its own, so that the thread that
    // receives (and decrypts) does not wait for it; without that thread the
    // sink writes for itself.
    std::optional<net_fs::write_behind> behind;
    if (to_file) {
        behind.emplace(download_buffer_size, download_buffers);
        if (!behind->start())
            behind.reset();
    }
    net_fs::file_sink file(behind ? &*behind : nullptr);
    const std::filesystem::path path(str_util::to_wide(node->local_path));
    if (to_file) {
        const std::filesystem::path parent = path.parent_path();
        // A bare file name has no parent, so nothing is created for it.
        if (!parent.empty()) {
            // A nonzero result is taken as the error code and fails the request before any
            // connection is made.
            if (const DWORD e = net_fs::make_dirs(parent)) {
                set_error(node, static_cast<int>(e), "Create local dir failed: %s, lasterror:%d",
                          utf8(parent).c_str(), static_cast<int>(e));
                return;
            }
        }
        if (!file.open(path)) {
            const int e = static_cast<int>(file.last_error());
            set_error(node, e, "Create local file failed: %s, lasterror:%d", node->local_path.c_str(), e);
            return;
        }
    }

    // The body callback can only stop the transfer by returning false; these flags tell afterwards
    // why it stopped.
    bool write_failed = false;
    bool too_large = false;
    https::client client;
    client.timeout_ms = timeout_ms;
    // With the writer thread, the client asks the sink for the space it receives body bytes into.
    if (behind)
        client.body_buffer = [&file](std::size_t& room) { return file.reserve(room); };
    const auto resp = client.request(
        node->method, node->url, node->headers,
        std::string(node->request_body.begin(), node->request_body.end()),
        [&](const char* data, unsigned len) {
            if (!to_file) {
                // Written as a subtraction so it cannot overflow: response never exceeds
                // max_memory_body, so the right side never wraps. With 10 bytes of room left, a
                // 20-byte chunk sets too_large and none of it is kept.
                if (len > max_memory_body - node->response.size()) {
                    too_large = true;  // stop the transfer
                    return false;
                }
                node->response.insert(node->response.end(), data, data + len);
                return true;
            }
            if (file.write(data, len)) {
                // Checking armed first keeps the name string from being built for every chunk when
                // no kill point is set.
                if (kill_point::armed())
                    kill_point::reached("download:" + utf8(path.filename()));
                return true;
            }
            write_failed = true;  // stop the transfer: the file cannot be completed
            return false;
        },
        [node](std::uint64_t now, std::uint64_t length) {
            // Runs on the worker; the values go to atomics that the relay reads on the calling
            // thread.
            node->received.store(static_cast<std::int64_t>(now));
            node->total.store(static_cast<std::int64_t>(length));
            return true;
        });

    // Only these two statuses count as success; any other, other 2xx answers included, fails the
    // request.
    const bool status_ok = resp->status == 200 || resp->status == 204;
    if (to_file) {
        // A write failure fails the request whatever the status. Flushing is tried only for a
        // successful status, since a failed one discards the file anyway.
        if (write_failed || (status_ok && !file.flush())) {
            const int e = static_cast<int>(file.last_error());
            file.discard();
            set_error(node, e, "Write local file failed: %s, lasterror:%d", node->local_path.c_str(), e);
            return;
        }
        if (status_ok && !file.close()) {
            const int e = static_cast<int>(file.last_error());
            file.discard();
            set_error(node, e, "Close local file failed: %s, lasterror:%d", node->local_path.c_str(), e);
            return;
        }
    }
    // Checked before the status, so a body that grew too large is reported as such, with code -1,
    // whatever status the server sent.
    if (too_large) {
        drop_body(node);
        set_error(node, -1,
                  "http response status: -1, statusText: response body larger than %u bytes, url: %s",
                  static_cast<unsigned>(max_memory_body), node->url.c_str());
        return;
    }
    if (!status_ok) {
        if (to_file)
            file.discard();  // a partial or failed download leaves no file
        set_error(node, resp->status, "http response status: %d, statusText: %s, url: %s", resp->status,
                  resp->status_text.c_str(), node->url.c_str());
    }
}

}  // namespace

void http_thread_func(req_node* node)
{
    // Whatever escapes must still end as a failure, never as a success, and
    // the completion must find nothing left to allocate: the body is ended
    // with its NUL here, where running out of memory is still a plain failure.
    try {
        log_printf("Start Request, url:%s!", node->url.c_str());
        run_request(node);
    } catch (const std::bad_alloc&) {
        drop_body(node);
        set_error(node, -1, "http request failed: out of memory, url: %s", node->url.c_str());
    } catch (...) {
        log_caught("http request");
        drop_body(node);
        set_error(node, -1, "http request failed, url: %s", node->url.c_str());
    }
    // Runs on every path, failures included. A completion that finds a non-empty response
    // therefore always has the NUL as its last byte and subtracts one from the size.
    try {
        node->response.push_back('\0');
    } catch (const std::bad_alloc&) {
        drop_body(node);  // a partial body that filled the memory: the caller gets none
        if (node->error_text.empty())
            set_error(node, -1, "http request failed: out of memory, url: %s", node->url.c_str());
    }
}

void create_req_node(const char* url, const https::header_list& headers, const char* local_path, done_fn done,
                     progress_fn progress)
{
    // Nobody owns the node until the completion wraps it in a unique_ptr, or until it is deleted
    // below when posting fails.
    auto* node = new req_node;
    node->url = url ? url : "";
    node->local_path = local_path ? local_path : "";
    node->headers = headers;
    node->done = std::move(done);
    node->progress = std::move(progress);

    task_pool::task_fn relay;
    if (node->progress) {
        relay = [](void* p) {
            auto* n = static_cast<req_node*>(p);
            const std::int64_t total = n->total.load();
            // Total starts at zero, and progress is held back while it is not positive, as
            // progress_fn promises.
            if (total > 0)
                n->progress(n->received.load(), total);
        };
    }
    const int r = task_pool::post(
        node, [](void* p) { http_thread_func(static_cast<req_node*>(p)); },
        [](void* p) {
            // Allocates nothing: a completion must reach its caller whatever the body did.
            std::unique_ptr<req_node> n(static_cast<req_node*>(p));
            static const char no_body[] = "";
            // A body dropped after a failure leaves response empty, and the static literal then
            // stands in for it. Otherwise size counts every byte but the final NUL, so a 5-byte
            // body arrives as size 5.
            const bool has_body = !n->response.empty();
            const char* body = has_body ? n->response.data() : no_body;
            const int size = has_body ? static_cast<int>(n->response.size() - 1) : 0;
            // A nonzero code without text, left when keeping the text failed, still reports
            // failure through a literal that needs no allocation.
            const char* err = !n->error_text.empty() ? n->error_text.c_str()
                              : n->error_code != 0   ? "http request failed"
                                                     : nullptr;
            if (n->done)
                n->done(err, body, size);
        },
        relay);
    // No task pool on this thread: the node is freed here and done is never called.
    if (r != 0) {
        log_printf("request dropped, no task pool on this thread: %s", node->url.c_str());
        delete node;
    }
}

void http_get(const std::string& url, done_fn done)
{
    log_printf("HttpGet: url=%s", url.c_str());
    create_req_node(url.c_str(), {}, nullptr, std::move(done), {});
}

void http_download(const std::string& url, const std::string& local_path, done_fn done, progress_fn progress)
{
    log_printf("HttpDownload: url=%s", url.c_str());
    create_req_node(url.c_str(), {}, local_path.c_str(), std::move(done), std::move(progress));
}

void get_ini(const std::string& url, ini_fn cb)
{
    log_printf("get_ini: url=%s", url.c_str());
    create_req_node(url.c_str(), {}, nullptr,
                    [url, cb = std::move(cb)](const char* err, const char* body, int size) {
                        if (err) {
                            cb(err, nullptr, url);
                            return;
                        }
                        std::shared_ptr<ini_parser> ini;
                        std::string parse_error;
                        try {
                            // The body view excludes the NUL. A null parser, an error the parser
                            // recorded and a thrown exception all end as a failure with no ini.
                            ini =
                                ini_parser::from_text(std::string_view(body, static_cast<std::size_t>(size)));
                            if (!ini)
                                parse_error = "ini parse failed";
                            else if (!ini->error.empty())
                                parse_error = ini->error;
                        } catch (...) {
                            log_caught("ini parse");
                            parse_error = "ini parse failed";
                        }
                        // parse_error's text lives only during this call; a callback must copy it
                        // to keep it.
                        if (parse_error.empty())
                            cb(nullptr, ini, url);
                        else
                            cb(parse_error.c_str(), nullptr, url);
                    },
                    {});
}

void get_json(const std::string& url, json_fn cb)
{
    log_printf("HttpGet: url=%s", url.c_str());
    create_req_node(url.c_str(), {}, nullptr,
                    [cb = std::move(cb)](const char* err, const char* body, int size) {
                        if (err) {
                            cb(err, json11::Json());
                            return;
                        }
                        json11::Json value;
                        std::string parse_error;
                        try {
                            // json11 reports a syntax error through parse_error rather than
                            // throwing; the parsed value is then dropped and an empty Json is
                            // passed.
                            value = json11::Json::parse(std::string(body, static_cast<std::size_t>(size)),
                                                        parse_error);
                        } catch (...) {
                            log_caught("json parse");
                            parse_error = "json parse failed";
                        }
                        if (parse_error.empty())
                            cb(nullptr, value);
                        else
                            cb(parse_error.c_str(), json11::Json());
                    },
                    {});
}

void try_get_ini(const std::vector<std::string>& urls, ini_fn cb, unsigned index)
{
    // An index past the end, which includes any index into an empty list, still answers. It does
    // so on a later tick, so the callback never runs before this call returns.
    if (index >= urls.size()) {
        call_later([cb = std::move(cb)] { cb("no address to request", nullptr, ""); });
        return;
    }
    // The list and the callback are copied into each completion, since the next attempt starts
    // from inside it, after the caller's vector may be gone.
    get_ini(urls[index], [urls, cb, index](const char* err, const std::shared_ptr<ini_parser>& ini,
                                           const std::string& url) {
        // Only a failure with an address left moves on; the last address's result, success or
        // failure, goes to the caller. With three addresses where the first two fail, cb gets the
        // third's outcome.
        if (err && index + 1 < urls.size()) {
            try_get_ini(urls, cb, index + 1);
            return;
        }
        cb(err, ini, url);
    });
}

void try_get_json(const std::vector<std::string>& urls, json_fn cb, unsigned index)
{
    if (index >= urls.size()) {
        call_later([cb = std::move(cb)] { cb("no address to request", json11::Json()); });
        return;
    }
    // Same fallback as try_get_ini: each failure but the last starts the next address from its
    // completion.
    get_json(urls[index], [urls, cb, index](const char* err, const json11::Json& json) {
        if (err && index + 1 < urls.size()) {
            try_get_json(urls, cb, index + 1);
            return;
        }
        cb(err, json);
    });
}

}  // namespace async_http
