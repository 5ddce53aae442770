/*
 * Lists the runtime packages whose server version is above the local one, reading settings only
 * through the two setting_fn callbacks.
 */
#include "launcher/lib_updates.h"

#include "foundation/config_keys.h"
#include "launcher/skin_jobs.h"

namespace shell {

const std::vector<lib_package>& lib_packages()
{
    // A function-local static, built once, so each lib_update's package pointer stays valid for
    // the rest of the program.
    static const std::vector<lib_package> table = {
        {cfg::shell_libs::section, cfg::shell_libs::ie_ver, cfg::shell_libs::ie_url, "ie.lib.pkg"},
        {cfg::shell_libs::section, cfg::shell_libs::cef_ver, cfg::shell_libs::cef_url, "cef.lib.pkg"},
        {cfg::web::section, cfg::web::web_plugin_ver, cfg::web::web_plugin_download_url, "plugin.lib.pkg"},
    };
    return table;
}

std::vector<lib_update> plan_lib_updates(const setting_fn& local, const setting_fn& server)
{
    std::vector<lib_update> updates;
    for (const auto& pkg : lib_packages()) {
        lib_update u;
        u.package = &pkg;
        u.local_ver = launcher::parse_version(local(pkg.section, pkg.ver_key, "0"));
        u.server_ver = launcher::parse_version(server(pkg.section, pkg.ver_key, "0"));
        // Equal versions are skipped; a key missing on both sides reads as "0" twice, so it is
        // skipped too.
        if (u.local_ver >= u.server_ver)
            continue;
        u.url = server(pkg.section, pkg.url_key, "");
        updates.push_back(std::move(u));
    }
    return updates;
}

bool updates_plugin(const std::vector<lib_update>& updates)
{
    for (const auto& u : updates)
        if (u.package->ver_key == cfg::web::web_plugin_ver)
            return true;
    return false;
}

}  // namespace shell
