/*
 * Reads the platform's login address and referral from the command line; with a login address the
 * launcher shows no window and quits when the shell exits.
 */
#include "connectors/xunwan_connector.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/str_util.h"

void xunwan_connector::read_params(const std::string& cmd_line)
{
    std::string text = cmd_line;
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    const auto items = str_util::split_to_map(text, " ", "=");
    // A missing key gives an empty string, which keeps the window.
    login_url_ = str_util::map_get_or(items, "login_url", "");
    referfrom_ = str_util::map_get_or(items, "referfrom", "");
}

void xunwan_connector::on_shell_exit()
{
    if (!login_url_.empty())
        PostQuitMessage(0);
}

bool xunwan_connector::need_window()
{
    log_printf("login_url is empty: %d", login_url_.empty() ? 1 : 0);
    return login_url_.empty();
}
