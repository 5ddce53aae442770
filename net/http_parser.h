#pragma once
// Pure HTTP/1.1 response framing: addresses, the status line and headers, and
// the body's transfer framing (length, chunks, or until the peer closes).

#include "net/http_message.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace https {

struct url_t {
    bool https = false;
    std::string host;
    std::string port;
    std::string path;  // path and query, fragment dropped; "/" when empty
};

// False for an empty address or one holding spaces or control characters
// (they would break the request line).
bool parse_url(const std::string& url, url_t& out);

// The address that a "location" value names, resolved against base.
std::string resolve_location(const std::string& base, const std::string& location);

// Decimal digits only (surrounding blanks allowed), no overflow.
bool parse_content_length(std::string_view text, std::uint64_t& value);
// Hexadecimal digits, then optional blanks and a ";" extension; no overflow.
bool parse_chunk_size(std::string_view line, std::uint64_t& value);

// Line reader over received bytes: a line ends at LF; a CR before the LF is dropped.
class recv_buffer {
public:
    std::string line;  // the last line taken

    void append(const char* data, std::size_t len);
    bool get_line();
    std::size_t pending() const { return data_.size() - pos_; }
    std::string take_rest();
    void clear();

private:
    std::string data_;
    std::size_t pos_ = 0;
};

class http_parser {
public:
    enum class state { more, done, failed };
    using body_sink = std::function<bool(const char* data, std::size_t len)>;

    static constexpr std::size_t max_header_bytes = 64 * 1024;
    static constexpr std::size_t max_chunk_line = 4096;

    explicit http_parser(response_t& resp, bool head_request = false);

    // Takes received bytes. Body bytes, transfer coding removed, go to sink; a
    // sink returning false ends the parse as failed with an empty error.
    state feed(const char* data, std::size_t len, const body_sink& sink);
    // The peer closed the connection.
    state finish();

    state current() const { return state_; }
    bool headers_done() const { return headers_done_; }
    bool compressed() const { return compressed_; }
    bool chunked() const { return framing_ == framing::chunked; }
    std::uint64_t body_bytes() const { return body_bytes_; }
    const std::string& error() const { return error_; }

private:
    enum class framing { none, length, chunked, until_close };
    enum class chunk_step { size_line, data, data_end };

    bool take_header_lines();
    bool parse_status_line(const std::string& line);
    void end_of_headers();
    std::size_t body_step(const char* data, std::size_t len, const body_sink& sink);
    std::size_t chunk_step_once(const char* data, std::size_t len, const body_sink& sink);
    bool deliver(const char* data, std::size_t len, const body_sink& sink);
    void fail(std::string text);

    response_t& resp_;
    bool head_request_;
    state state_ = state::more;
    std::string error_;

    recv_buffer header_lines_;
    std::size_t header_bytes_ = 0;
    bool status_seen_ = false;
    bool length_seen_ = false;
    std::string length_value_;
    bool headers_done_ = false;
    bool compressed_ = false;
    framing framing_ = framing::none;
    std::uint64_t body_bytes_ = 0;

    recv_buffer chunk_lines_;
    chunk_step chunk_step_ = chunk_step::size_line;
    std::uint64_t chunk_left_ = 0;
};

}  // namespace https
