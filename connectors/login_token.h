#pragma once
// The login-token exchange of the plain launcher and the game addresses built
// from its result; no I/O here.

#include <string>
#include <vector>

#include "foundation/json11.h"

namespace login_token {

// The token service's address for one token (base is expected to end in "/").
std::string request_url(const std::string& base, const std::string& token);

// Applies the service's reply "k=v&...": its "plat_params" member, URL-decoded,
// must be a JSON object; the result gets "from_zytoken_login": true and goes to
// plat_params. Returns the error text ("" on success). A reply without the
// member leaves plat_params alone; one that does not hold an object clears it.
std::string apply_reply(const std::string& body, json11::Json& plat_params);

// "plat_params=<encoded JSON>&parentwnd=<signed decimal>".
std::string game_url(const json11::Json& plat_params, int parent_wnd);

// base, plus "?name=value&..." for the pairs that both lists have.
std::string main_page_url(const std::string& base, const std::string& names_csv,
                          const std::vector<std::string>& values);

}  // namespace login_token
