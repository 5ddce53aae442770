/*
 * Runs the runtime package step of the loader. check_libs_ver starts a coroutine that plans the
 * updates from the loader's settings and downloads every package together. It then unpacks them
 * one by one into exe_dir and registers the plugins. Only after all of that does it record the new
 * versions in config.ini and launch the game. check_privilege registers the browser plugins when
 * plugin_registration_needed says so, and records the privilege level used.
 */
#include <windows.h>

#include <system_error>
#include <utility>
#include <vector>

#include "foundation/config_keys.h"
#include "foundation/file_ops.h"
#include "foundation/ini_parser.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/win_utils.h"
#include "install/plugin_registration.h"
#include "launcher/lib_updates.h"
#include "launcher/loader.h"
#include "net/co_http.h"
#include "net/co_zip.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::vector<lib_update> plan_for(const loader& l)
{
    // Both adapters hold l by reference and are used only within plan_lib_updates.
    const auto setting = [&l](bool local) -> setting_fn {
        return [&l, local](const std::string& s, const std::string& k, const std::string& d) {
            return local ? l.local(s, k, d) : l.server(s, k, d);
        };
    };
    return plan_lib_updates(setting(true), setting(false));
}

// Download all, unpack each, register, record, launch; any failure ends the
// run. The loader is held only between the waits: one gone while a transfer
// runs ends the flow when the transfer reports.
co::async update_runtime_packages(std::weak_ptr<loader> weak)
{
    std::shared_ptr<loader> self = weak.lock();
    if (!self)
        co_return;
    // A loader that keeps running skips all package work.
    if (self->keep_running) {
        self->launch_game();
        co_return;
    }

    const std::vector<lib_update> updates = plan_for(*self);
    std::vector<std::pair<std::string, fs::path>> downloads;
    for (const auto& u : updates) {
        log_printf("lib 发现新版本，开始下载！svr_lib_ver:%d, lcl_lib_ver:%d. url:%s ", u.server_ver,
                   u.local_ver, u.url.c_str());
        downloads.emplace_back(u.url, self->exe_dir / L"tmp" / str_util::to_wide(u.package->file));
    }

    // With nothing to update the plugins may still need registering, though not because of a new
    // package.
    if (downloads.empty()) {
        const std::string text = self->check_privilege(false);
        if (!text.empty()) {
            self->show_error(text, "错误提示", {});
            co_return;
        }
        self->launch_game();
        co_return;
    }

    self->set_status("更新游戏运行资源...");
    utils::create_directories(self->exe_dir / L"tmp");
    const std::function<void(std::int64_t, std::int64_t)> download_progress = [weak](std::int64_t received,
                                                                                     std::int64_t total) {
        if (auto l = weak.lock())
            l->set_progress(received, total);
    };
    const std::function<void(long, long)> unzip_progress = [weak](long current, long total) {
        if (auto l = weak.lock())
            l->set_progress(current, total);
    };
    auto downloaded = co::http::downloads(downloads, download_progress);
    // The loader is released across the wait so it can be destroyed while the transfer runs.
    self.reset();
    const std::string download_err = co_await downloaded;
    // A loader gone during the wait ends the flow with no message.
    if (!(self = weak.lock()))
        co_return;
    if (!download_err.empty()) {
        log_printf("%s", download_err.c_str());
        self->show_error("更新游戏运行资源", "错误提示", {});
        co_return;
    }

    self->set_status("解压游戏运行资源...");
    // Unpacked one at a time, in table order, stopping at the first failure.
    for (const auto& [url, file] : downloads) {
        auto unpacked = co::zip::un_zip({file, self->exe_dir}, unzip_progress);
        self.reset();
        const std::string unzip_err = co_await unpacked;
        if (!(self = weak.lock()))
            co_return;
        if (!unzip_err.empty()) {
            log_printf("%s", unzip_err.c_str());
            self->show_error("解压游戏运行资源失败！", "错误提示", {});
            co_return;
        }
    }

    // A newly unpacked plugin package always forces registration.
    const std::string text = self->check_privilege(updates_plugin(updates));
    if (!text.empty()) {
        self->show_error(text, "错误提示", {});
        co_return;
    }

    // The downloads are deleted only after every step succeeded; a failure leaves them in tmp.
    for (const auto& [url, file] : downloads)
        DeleteFileW(file.c_str());
    // The versions are written last, so a run cut short before this point keeps the old versions
    // and updates again next time.
    for (const auto& u : updates)
        self->local_cfg->set(u.package->section, u.package->ver_key, std::to_string(u.server_ver));
    self->save_local_config();
    self->launch_game();
}

}  // namespace

void loader::check_libs_ver()
{
    update_runtime_packages(weak_from_this());
}

std::string loader::check_privilege(bool plugin_package_updated)
{
    const std::string pri = local(cfg::web::section, cfg::web::reg_plugin_privileges, "");
    log_printf("pri = %s", pri.c_str());
    const bool is_admin = utils::is_admin();
    if (!plugin_registration_needed(pri, is_admin, plugin_package_updated))
        return {};

    // register_plugins may change admin, and the privilege recorded is the one it ends with.
    bool admin = is_admin;
    const std::wstring language = str_util::to_wide(server(cfg::game::section, cfg::game::language, "cn"));
    const std::string text = register_plugins(exe_dir, language, admin);
    // Recorded only on success, so a failed registration is tried again on the next run.
    if (text.empty()) {
        local_cfg->set(cfg::web::section, cfg::web::reg_plugin_privileges, recorded_privilege(admin));
        save_local_config();
    }
    return text;
}

}  // namespace shell
