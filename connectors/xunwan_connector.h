#pragma once
// The Xunwan platform's connector: the plain connector, plus the login
// address the platform passes on the command line. With one, the platform
// holds the player's session: the launcher keeps its own window hidden and the
// run ends with the game's window.

#include <string>

#include "connectors/shell_connector.h"

class xunwan_connector : public shell_connector {
public:
    using shell_connector::shell_connector;

    // Ends the run when the platform gave a login address.
    void on_shell_exit() override;
    // True when there is no login address.
    bool need_window() override;

    // "login_url=.. referfrom=..", double quotes anywhere removed first.
    void read_params(const std::string& cmd_line);

    const std::string& login_url() const { return login_url_; }
    const std::string& referfrom() const { return referfrom_; }

private:
    std::string login_url_;
    std::string referfrom_;
};
