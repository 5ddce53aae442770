#pragma once
// What the QQ Game hall and box connectors read from their command lines and
// messages, and the platform parameters they hand the game. No I/O here.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json11.h"

namespace qq {

// The player's identity as the hall or the box passes it.
struct identity {
    std::string openid;
    std::string openkey;
    std::string pfkey;
    std::string raw_cmd;  // the whole command line, UTF-8
};

// Hall: "id=.. key=.. port=.. pfkey=.." (items at " ").
struct hall_args {
    identity who;
    std::string port;
};
hall_args parse_hall_cmd(const std::string& cmd_line_utf8);

// Box: "ID=..,Key=..,pfkey=..,ModelID=..,PROCPARA=.." (items at ",").
struct box_args {
    identity who;
    std::string model_id;
    std::string proc_para;
};
box_args parse_box_cmd(const std::string& cmd_line_utf8);

// The twelve members handed to the game; "qq_box" tells the two hosts apart.
json11::Json plat_params(const identity& who, bool box, std::int64_t now_s);

// "plat_params=" + the encoded object + "&parentwnd=" + parent_wnd +
// "&zysdkcfgurl=" + cfg_base_url, then "&cdn_url=" + cdn_url when that is set.
std::string game_url(const identity& who, bool box, std::int64_t now_s, int parent_wnd,
                     const std::string& cfg_base_url, const std::string& cdn_url);

// The hall's address for the player's connection.
std::string hall_url(const std::string& port, const std::string& openid);

// A message of the hall, read without trusting it.
struct hall_msg {
    bool valid = false;  // a JSON object
    std::string cmd;
    int show = 0;  // boss_key: "show" as an integer (0 for anything else)
};
hall_msg parse_hall_msg(std::string_view text);

// The exit message, in json11's text form.
std::string game_exit_msg();

}  // namespace qq
