#pragma once
// Which runtime packages (Internet Explorer and Chromium runtimes, web plugin)
// are out of date; no I/O here.

#include <functional>
#include <string>
#include <vector>

namespace shell {

struct lib_package {
    std::string section;
    std::string ver_key;
    std::string url_key;
    std::string file;  // downloaded as exe_dir\tmp\<file>
};

// Every run checks all three, in this order.
const std::vector<lib_package>& lib_packages();

struct lib_update {
    const lib_package* package = nullptr;
    int local_ver = 0;
    int server_ver = 0;  // recorded as a decimal integer once installed
    std::string url;
};

// (section, key, default) -> text, for the local and the server configuration.
using setting_fn = std::function<std::string(const std::string&, const std::string&, const std::string&)>;

// The packages whose local version is below the server's, in table order.
std::vector<lib_update> plan_lib_updates(const setting_fn& local, const setting_fn& server);

// Whether the web plugin package is among the updates.
bool updates_plugin(const std::vector<lib_update>& updates);

}  // namespace shell
