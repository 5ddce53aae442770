/*
 * Pure string work for the hall and box connectors: splitting their command lines into an
 * identity, building the platform parameters and the game's query string and the hall's URL, and
 * reading or writing the small JSON messages.
 */
#include "connectors/qq_params.h"

#include "foundation/str_util.h"

namespace qq {

namespace {

std::string get(const std::map<std::string, std::string>& items, const char* key)
{
    // A missing key yields an empty string, so absent items never fail parsing.
    return str_util::map_get_or(items, key, "");
}

}  // namespace

hall_args parse_hall_cmd(const std::string& cmd_line_utf8)
{
    // For "id=7 key=k port=8000" this gives openid "7", openkey "k", port "8000" and an empty
    // pfkey; raw_cmd keeps the whole line.
    const auto items = str_util::split_to_map(cmd_line_utf8, " ", "=");
    hall_args a;
    a.who.openid = get(items, "id");
    a.who.openkey = get(items, "key");
    a.who.pfkey = get(items, "pfkey");
    a.who.raw_cmd = cmd_line_utf8;
    a.port = get(items, "port");
    return a;
}

box_args parse_box_cmd(const std::string& cmd_line_utf8)
{
    // Same scheme with commas and the box's own key spellings, matched exactly.
    const auto items = str_util::split_to_map(cmd_line_utf8, ",", "=");
    box_args a;
    a.who.openid = get(items, "ID");
    a.who.openkey = get(items, "Key");
    a.who.pfkey = get(items, "pfkey");
    a.who.raw_cmd = cmd_line_utf8;
    a.model_id = get(items, "ModelID");
    a.proc_para = get(items, "PROCPARA");
    return a;
}

json11::Json plat_params(const identity& who, bool box, std::int64_t now_s)
{
    return json11::Json::object{
        {"errcode", 0},         {"time", static_cast<int>(now_s)},
        {"openid", who.openid}, {"openkey", who.openkey},
        {"pf", "qqgame"},       {"platform", "qqgame"},
        {"pfkey", who.pfkey},   {"server_id", 0},
        {"qq_cmd_pay", true},   {"oriserverid", 0},
        {"qq_box", box},        {"qq_raw_cmd", who.raw_cmd},
    };
}

std::string game_url(const identity& who, bool box, std::int64_t now_s, int parent_wnd,
                     const std::string& cfg_base_url, const std::string& cdn_url)
{
    // Only the plat_params JSON is URL-encoded; the handle number and both configured URLs are
    // appended as given.
    std::string url = "plat_params=" + str_util::url_encode(plat_params(who, box, now_s).dump()) +
                      "&parentwnd=" + std::to_string(parent_wnd) + "&zysdkcfgurl=" + cfg_base_url;
    if (!cdn_url.empty())
        url += "&cdn_url=" + cdn_url;
    return url;
}

std::string hall_url(const std::string& port, const std::string& openid)
{
    return "http://localhost:" + port + "/websocket/" + openid;
}

hall_msg parse_hall_msg(std::string_view text)
{
    hall_msg m;
    std::string err;
    const json11::Json j = json11::Json::parse(std::string(text), err);
    // Unparsable text or a non-object such as an array leaves valid false; a missing cmd reads as
    // an empty string.
    if (!err.empty() || !j.is_object())
        return m;
    m.valid = true;
    m.cmd = j["cmd"].string_value();
    m.show = j["show"].int_value();
    return m;
}

std::string game_exit_msg()
{
    // qq_connector's close handling recognises this text by exact comparison, so both must come
    // from this function.
    return json11::Json(json11::Json::object{{"cmd", "game_exit"}}).dump();
}

}  // namespace qq
