#pragma once
// What the Steam connector makes of the bridge's reply: the player's identity
// as the game receives it, the game address, and the payment message to the
// game; no I/O here.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json11.h"

namespace steam {

// Bytes of the reply buffer to read when the bridge says it wrote `returned`:
// never negative, and never past the last byte before the terminator.
std::size_t reply_length(int returned, std::size_t buffer_size);

// The bridge's reply as JSON. A reply that is not a JSON object becomes an
// object whose "error" says so, so the game is told that the identity is missing;
// an "error" that is not text is replaced by one that says what it was.
json11::Json parse_reply(const std::string& reply);

// The eight members the game reads: errcode (-1 when the reply has an error
// text), errmsg, logintime, oriserverid, platform, server_id, token, username.
json11::Json plat_params(const json11::Json& steam_info, std::int64_t now_s, const std::string& platform);

// "&zysdkcfgurl=<cfg base>", plus "&cdn_url=<cdn>" when cdn is not empty.
std::string sdk_suffix(const std::string& cfg_base_url, const std::string& cdn_url);

// Client games: "plat_params=<encoded>" + suffix; web games: main_page_url +
// "?plat_params=<encoded>" + suffix.
std::string game_url(bool is_web_game, const std::string& main_page_url, const json11::Json& plat_params,
                     const std::string& suffix);

// {"authorized": .., "cmd": "on_steam_pay", "errcode": 0, "errmsg": "", "order_id": ..}
std::string pay_result_msg(const std::string& order_id, bool authorized);

}  // namespace steam
