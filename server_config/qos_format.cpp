/*
 * Builds the text of QoS reports. encode_value percent-escapes each value, report_url splices the
 * escaped values into the fixed report frame, and qos_info_text packs the reporting state as JSON
 * for the game command's suffix. All of it is string work with no shared state.
 */
#include "server_config/qos_format.h"

#include "foundation/json11.h"
#include "foundation/str_util.h"

namespace qos {

std::string encode_value(std::string_view value)
{
    // Each escaped byte is split into its high and low nibble, and each nibble indexes this table;
    // for example a space (0x20) becomes "%20" and the byte 0xE4 becomes "%E4".
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // This reserves only the unescaped size; each escaped byte takes three characters and makes
    // the string grow.
    out.reserve(value.size());
    for (unsigned char c : value) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string report_url(const report_values& values)
{
    std::string url = values.qos_url;
    url += "?data=ZY={G:1;S:";
    url += encode_value(values.seq);
    url += ";W:";
    url += encode_value(values.w);
    url += ";U:0;N:";
    url += encode_value(values.n);
    url += ";T:";
    // step and elapsed_s are numbers, so they go in as decimal text and need no encoding.
    url += std::to_string(values.step);
    url += ';';
    url += encode_value(values.step_name);
    url += ";AGENT:;OS:";
    url += encode_value(values.os);
    url += ";J:";
    url += std::to_string(values.elapsed_s);
    url += ";V:";
    url += encode_value(values.v);
    url += ";PLAT:";
    url += encode_value(values.plat);
    url += ";D:";
    url += encode_value(values.device_id);
    url += ";}";
    return url;
}

std::string qos_info_text(const std::string& qos_url, std::int64_t start_at_time, const std::string& seq,
                          const std::string& device_id)
{
    // An empty qos_url means reporting is off, so the game command gets no suffix at all.
    if (qos_url.empty())
        return {};
    const json11::Json info = json11::Json::object{
        {"qos_url", qos_url},
        {"start_at_time", static_cast<long long>(start_at_time)},
        {"seq", seq},
        {"device_id", device_id},
    };
    return "&qos_info=" + str_util::url_encode(info.dump());
}

}  // namespace qos
