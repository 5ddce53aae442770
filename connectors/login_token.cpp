/*
 * Pure string work around the login-token exchange: request_url addresses the token service,
 * apply_reply turns its reply into plat_params, and game_url and main_page_url build the query
 * texts from that result.
 */
#include "connectors/login_token.h"

#include "foundation/str_util.h"

namespace login_token {

std::string request_url(const std::string& base, const std::string& token)
{
    // The token is appended exactly as given, with no encoding.
    return base + "gettoken.php?zylogintoken=" + token;
}

std::string apply_reply(const std::string& body, json11::Json& plat_params)
{
    const auto items = str_util::split_to_map(body, "&", "=");
    // A reply line may end in a line break; it is not part of the value.
    const std::string raw = str_util::trim(str_util::map_get_or(items, "plat_params", ""));
    // The whole reply body is appended to the error text.
    if (raw.empty())
        return "get plat params error!" + body;

    std::string err;
    const json11::Json parsed = json11::Json::parse(str_util::url_decode(raw), err);
    if (!err.empty()) {
        plat_params = json11::Json();
        return "parse plat params error!" + err;
    }
    if (!parsed.is_object()) {
        plat_params = json11::Json();
        return "parse plat params error!not a JSON object";
    }
    json11::Json::object members = parsed.object_items();
    // Set after parsing, so it overwrites any member of that name that the service sent.
    members["from_zytoken_login"] = true;
    plat_params = json11::Json(std::move(members));
    return {};
}

std::string game_url(const json11::Json& plat_params, int parent_wnd)
{
    return "plat_params=" + str_util::url_encode(plat_params.dump()) +
           "&parentwnd=" + std::to_string(parent_wnd);
}

std::string main_page_url(const std::string& base, const std::string& names_csv,
                          const std::vector<std::string>& values)
{
    const auto names = str_util::split(names_csv, ",");
    std::string pairs;
    // Pairs stop at the shorter list: names "a,b,c" with values {"1","2"} give base?a=1&b=2.
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
        if (!pairs.empty())
            pairs += "&";
        pairs += names[i] + "=" + values[i];
    }
    return pairs.empty() ? base : base + "?" + pairs;
}

}  // namespace login_token
