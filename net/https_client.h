#pragma once
// Blocking HTTP/1.1 client over Winsock, with TLS (mbedTLS) for "https:"
// addresses. One call is one exchange on a fresh connection, redirects
// followed; every failure is reported in the response, nothing is thrown.

#include "net/http_message.h"
#include "net/http_parser.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace https {

class client {
public:
    static constexpr std::uint32_t default_timeout_ms = 20000;
    static constexpr std::uint32_t plain_read_timeout_ms = 5000;
    // One read's worth: large, since under Wine each recv costs wineserver
    // round trips, and a large body piece goes to a file without a copy.
    static constexpr std::size_t read_buffer_size = 1024 * 1024;
    // A body collected in memory is reserved to "Content-Length" up to this much.
    static constexpr std::uint64_t max_reserve = 1024 * 1024;

    // Limit of the connect phase (all addresses together) and of each TLS read;
    // 0 takes the default, so no wait is unbounded.
    std::uint32_t timeout_ms = default_timeout_ms;
    // Where the next read of an uncompressed body over TLS may go, with the
    // room there; null takes the client's own buffer. on_data is then given
    // the bytes in that place (a file writer's buffer: no copy).
    std::function<char*(std::size_t& room)> body_buffer;

    std::shared_ptr<response_t> request(const std::string& method, const std::string& url,
                                        const header_list& headers, const std::string& body, data_fn on_data,
                                        progress_fn on_progress);

private:
    void send(request_t& req, response_t& resp);
    bool redirect(request_t& req, response_t& resp);
    void exchange(request_t& req, response_t& resp);
};

}  // namespace https
