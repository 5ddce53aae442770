#pragma once
// Request and response records of one HTTP exchange, and header helpers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace https {

using header_list = std::vector<std::pair<std::string, std::string>>;
using data_fn = std::function<bool(const char* data, unsigned len)>;
using progress_fn = std::function<bool(std::uint64_t received, std::uint64_t total)>;

struct request_t {
    std::uint32_t max_redirects = 20;  // redirects still allowed
    std::string method;
    std::string url;
    header_list headers;
    std::string body;
    data_fn on_data;          // decoded body pieces; false aborts
    progress_fn on_progress;  // (body bytes taken off the wire, content_length); false aborts
};

struct response_t {
    int status = 0;  // -1 transport/address/redirect/abort failure, 500 body decoding failure
    std::string status_text;
    header_list headers;
    std::uint64_t received = 0;        // decoded body bytes delivered
    std::uint64_t content_length = 0;  // "Content-Length", or received at the end when absent
    std::vector<char> body;            // only when on_data is empty
};

// The first entry named like name (ignoring case) takes value; otherwise appended.
void set_header(header_list& headers, const std::string& name, const std::string& value);

// Value of the first header named like name (ignoring case); an empty string when absent.
const std::string& find_header(const header_list& headers, std::string_view name);

}  // namespace https
