#pragma once
// Text of the QoS step reports and of the game command's "&qos_info=" suffix.

#include <cstdint>
#include <string>
#include <string_view>

namespace qos {

// What one report carries, before encoding.
struct report_values {
    std::string qos_url;
    std::string seq;
    std::string w;
    std::string n;
    int step = 0;
    std::string step_name;
    std::string os;
    std::int64_t elapsed_s = 0;
    std::string v;
    std::string plat;
    std::string device_id;
};

// Every byte but ASCII letters, digits and "-._~" as "%XX", so no value can
// end the query, start a fragment or break the request line.
std::string encode_value(std::string_view value);

// qos_url + "?data=ZY={G:1;S:..;W:..;U:0;N:..;T:..;<name>;AGENT:;OS:..;J:..;V:..;PLAT:..;D:..;}"
// with every value encoded and the frame as it is; no length limit.
std::string report_url(const report_values& values);

// "&qos_info=" + the URL-encoded JSON {"device_id", "qos_url", "seq",
// "start_at_time"} in json11's text form; "" when qos_url is empty.
std::string qos_info_text(const std::string& qos_url, std::int64_t start_at_time, const std::string& seq,
                          const std::string& device_id);

}  // namespace qos
