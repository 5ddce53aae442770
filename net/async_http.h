#pragma once
// Fire-and-forget HTTP requests for the UI thread: the exchange runs on a
// worker of the calling thread's task pool; progress and the one completion
// arrive later on the calling thread, from task_pool::tick. The try_ forms
// fall back from one address to the next until one serves the document.

#include "foundation/ini_parser.h"
#include "foundation/json11.h"
#include "net/http_message.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace async_http {

// err is null on success; body is followed by one NUL that size does not count.
using done_fn = std::function<void(const char* err, const char* body, int size)>;
// Bytes received so far and the announced length; called only while that length is known.
using progress_fn = std::function<void(std::int64_t received, std::int64_t total)>;
using ini_fn =
    std::function<void(const char* err, const std::shared_ptr<ini_parser>& ini, const std::string& url)>;
using json_fn = std::function<void(const char* err, const json11::Json& json)>;

constexpr std::uint32_t timeout_ms = 20000;
// Bodies collected in memory are documents of a few kilobytes; a larger one
// (a gzip body that inflates without end, say) fails the request before it
// can exhaust the address space.
constexpr std::size_t max_memory_body = 64 * 1024 * 1024;

struct req_node {
    int error_code = 0;
    std::string error_text;  // the request failed when not empty
    std::string method = "GET";
    std::string url;
    std::string local_path;  // UTF-8; empty: the body is collected in memory
    std::vector<char> request_body;
    std::vector<char> response;  // the worker ends it with the NUL that the completion hands on
    done_fn done;
    progress_fn progress;
    https::header_list headers;
    std::atomic<std::int64_t> total{0};  // written by the worker, read by the progress relay
    std::atomic<std::int64_t> received{0};
};

void http_get(const std::string& url, done_fn done);
void http_download(const std::string& url, const std::string& local_path, done_fn done, progress_fn progress);
void get_ini(const std::string& url, ini_fn cb);
void get_json(const std::string& url, json_fn cb);
void try_get_ini(const std::vector<std::string>& urls, ini_fn cb, unsigned index = 0);
void try_get_json(const std::vector<std::string>& urls, json_fn cb, unsigned index = 0);

// The common back end: builds the node and posts it. On a thread without a
// task pool nothing runs and no callback comes.
void create_req_node(const char* url, const https::header_list& headers, const char* local_path, done_fn done,
                     progress_fn progress);

// The worker (exposed for the tests).
void http_thread_func(req_node* node);

}  // namespace async_http
