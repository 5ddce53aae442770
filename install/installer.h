#pragma once
// The installer: run under an installer's file name, the program fetches the
// application's install document and the game's server configuration, chooses
// the install folder, installs itself there for the game and starts the
// installed launcher. It ends the run in every case (a message on failure).

#include <memory>
#include <string>
#include <vector>

#include "net/co.h"

namespace shell {

class shell_install;

inline constexpr const char* app_config_failed_text = "get app config failed!";

co::async install_ruzevod(std::shared_ptr<shell_install> install, std::string app_name, std::string platform,
                          std::vector<std::string> plat_params, std::string token, std::string cmd_line);

// One address of the install document per configuration server, in order:
// base + "/shell/apps/" + app_name + ".ini?v=" + the time in milliseconds.
std::vector<std::string> install_doc_urls(const std::vector<std::string>& cfg_urls,
                                          const std::string& app_name);

}  // namespace shell
