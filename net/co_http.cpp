/*
 * Runs a list of downloads at once and resumes one awaiting coroutine after the last of them
 * finishes.
 */
#include "net/co_http.h"

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "net/async_http.h"

#include <memory>

namespace co::http {

awaiter<std::string> downloads(const std::vector<std::pair<std::string, std::filesystem::path>>& items,
                               std::function<void(std::int64_t received, std::int64_t total)> progress)
{
    return awaiter<std::string>([items, progress](awaiter<std::string>::result_fn resume) {
        if (items.empty()) {
            resume("");
            return;
        }
        // The shared node outlives this function. Every download's completion holds it and counts
        // down remaining, and a failed one appends its text and a ";".
        auto node = std::make_shared<download_node>();
        node->remaining = static_cast<int>(items.size());
        for (const auto& [url, dst] : items) {
            const std::string dst8 = str_util::utf8(dst);
            log_printf("download url: %s, dst: %s", url.c_str(), dst8.c_str());
            async_http::http_download(
                url, dst8,
                [node, resume](const char* err, const char*, int) {
                    if (err) {
                        log_printf("download error: %s", err);
                        node->errors += err;
                        node->errors += ";";
                    }
                    // Only the last completion resumes, with all texts gathered. With three items
                    // where one fails, the result is that one failure's text plus ";".
                    if (--node->remaining == 0)
                        resume(node->errors);
                },
                progress);
        }
    });
}

}  // namespace co::http
