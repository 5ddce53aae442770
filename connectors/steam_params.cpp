/*
 * Turns the Steam bridge's reply into what the game is given, with no I/O. reply_length bounds how
 * much of the reply buffer is read, and parse_reply makes sure the result is a JSON object whose
 * "error" is text, null, false or absent. plat_params builds the identity object from that result,
 * and sdk_suffix and game_url build the game address around it. pay_result_msg builds the message
 * that carries one purchase report to the game.
 */
#include "connectors/steam_params.h"

#include "foundation/str_util.h"

namespace steam {

std::size_t reply_length(int returned, std::size_t buffer_size)
{
    // A zero buffer returns 0 before buffer_size - 1 could wrap around.
    if (returned <= 0 || buffer_size == 0)
        return 0;
    const auto n = static_cast<std::size_t>(returned);
    // With an 8192-byte buffer, 100 gives 100, and 9000 or 8192 gives 8191, leaving the last byte
    // for the terminator.
    return n < buffer_size ? n : buffer_size - 1;
}

json11::Json parse_reply(const std::string& reply)
{
    std::string err;
    json11::Json info = json11::Json::parse(reply, err);
    if (!err.empty())
        return json11::Json::object{{"error", "steam bridge reply is not JSON: " + err}};
    if (!info.is_object())
        return json11::Json::object{{"error", std::string("steam bridge reply is not a JSON object")}};
    // An error of any other kind than text still says the identity failed;
    // null and false say there is none, as an empty text does.
    const auto& members = info.object_items();
    const auto it = members.find("error");
    const bool other_error = it != members.end() && !it->second.is_string() && !it->second.is_null() &&
                             it->second != json11::Json(false);
    if (other_error) {
        // Every other member, such as userid and token, is copied, so only the error text changes.
        json11::Json::object with_text = members;
        with_text["error"] = "steam bridge reply's error is not text: " + it->second.dump();
        return with_text;
    }
    return info;
}

json11::Json plat_params(const json11::Json& steam_info, std::int64_t now_s, const std::string& platform)
{
    // string_value gives "" for a missing, null, false or non-text member, so errcode is 0 in
    // those cases and -1 only when there is error text.
    const std::string& error = steam_info["error"].string_value();
    return json11::Json::object{
        {"errcode", error.empty() ? 0 : -1},
        {"errmsg", error},
        {"logintime", static_cast<long long>(now_s)},
        {"username", steam_info["userid"].string_value()},
        {"token", steam_info["token"].string_value()},
        {"platform", platform},
        {"server_id", 0},
        {"oriserverid", 0},
    };
}

std::string sdk_suffix(const std::string& cfg_base_url, const std::string& cdn_url)
{
    std::string s = "&zysdkcfgurl=" + cfg_base_url;
    if (!cdn_url.empty())
        s += "&cdn_url=" + cdn_url;
    return s;
}

std::string game_url(bool is_web_game, const std::string& main_page_url, const json11::Json& plat_params,
                     const std::string& suffix)
{
    // The whole object is dumped and URL-encoded once, so the client and web forms carry the same
    // parameter text.
    const std::string params = str_util::url_encode(plat_params.dump());
    if (!is_web_game)
        return "plat_params=" + params + suffix;
    return main_page_url + "?plat_params=" + params + suffix;
}

std::string pay_result_msg(const std::string& order_id, bool authorized)
{
    return json11::Json(json11::Json::object{
                            {"cmd", "on_steam_pay"},
                            {"errcode", 0},
                            {"errmsg", ""},
                            {"order_id", order_id},
                            {"authorized", authorized},
                        })
        .dump();
}

}  // namespace steam
