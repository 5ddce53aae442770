#include <windows.h>

#include <exception>
#include <system_error>

#include "foundation/config_keys.h"
#include "foundation/file_ops.h"
#include "foundation/ini_parser.h"
#include "foundation/kill_point.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/win_utils.h"
#include "launcher/app.h"
#include "launcher/loader.h"
#include "launcher/self_replace.h"
#include "net/async_http.h"
#include "net/zip.h"
#include "server_config/qos_report.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

bool replace_self(loader& self, const std::string& shell_name, const std::string& unzip_err);

}  // namespace

std::filesystem::path loader::self_pkg_tmp_file() const
{
    return self_pkg_file(exe_dir);
}

void loader::download_self_pkg(const std::string& url, const std::string& shell_name)
{
    set_status("更新微端...");
    utils::create_directories(self_pkg_tmp_file().parent_path());
    std::weak_ptr<loader> weak = weak_from_this();
    async_http::http_download(
        url, str_util::utf8(self_pkg_tmp_file()),
        [weak, shell_name](const char* err, const char*, int) {
            const auto self = weak.lock();
            if (!self)
                return;  // the run is gone: nothing to go on with
            if (err) {
                log_printf("更新微端失败！err:%s", err);
                self->connect_hall();
                return;
            }
            bool unpacking = false;
            try {
                unpacking = self->unzip_self_pkg(shell_name);
            } catch (const std::exception& e) {
                log_printf("解压微端失败！err:%s", e.what());
            } catch (...) {
                log_printf("解压微端失败！err:%s", "unknown error");
            }
            if (!unpacking) {
                self->self_update_lock.release();
                self->connect_hall();
            }
        },
        [weak](std::int64_t received, std::int64_t total) {
            if (auto self = weak.lock())
                self->set_progress(received, total);
        });
}

bool loader::unzip_self_pkg(const std::string& shell_name)
{
    set_status("解压微端...");
    // Another launcher of the folder, in any mode, may be staging or swapping
    // its own update: that one finishes, this one carries on with its build.
    self_update_lock = update_lock::acquire(exe_dir, update_lock_wait_ms);
    if (!self_update_lock.held()) {
        log_printf("self-update skipped: another launcher of this folder is updating it");
        return false;
    }
    // Its holder was killed: what it left is put right before staging anew.
    if (self_update_lock.how() == update_lock::taken::abandoned) {
        if (const auto r = recover_self_update(exe_dir); r.outcome != swap_recovery::nothing)
            log_printf("self-update recovery: %s", r.detail.c_str());
    }
    // Unpacked beside, not over, the running build: nothing is replaced before
    // the whole package has proved good.
    const fs::path staging = begin_staging(exe_dir);
    zip::un_zip(self_pkg_tmp_file().wstring(), staging.wstring(),
                [weak = weak_from_this(), shell_name](const std::string& err, long current, long total,
                                                      bool finished) {
                    if (auto self = weak.lock())
                        self->on_self_unzipped(shell_name, err, current, total, finished);
                });
    return true;
}

void loader::on_self_unzipped(const std::string& shell_name, const std::string& err, long current, long total,
                              bool finished)
{
    set_progress(current, total);
    if (!finished)
        return;
    bool handed_over = false;
    try {
        handed_over = replace_self(*this, shell_name, err);
    } catch (const std::exception& e) {
        log_printf("更新微端失败！err:%s", e.what());
    } catch (...) {
        log_printf("更新微端失败！err:%s", "unknown error");
    }
    // The swap is over, whatever its end (a hand-over let go already).
    self_update_lock.release();
    // As after a failed download, the old build goes on with the chain.
    if (!handed_over)
        connect_hall();
}

namespace {

bool replace_self(loader& self, const std::string& shell_name, const std::string& unzip_err)
{
    const fs::path staging = self_pkg_staging_dir(self.exe_dir);
    const auto clean_up = [&] {
        utils::remove_all(staging);
        DeleteFileW(self.self_pkg_tmp_file().c_str());
    };

    if (!unzip_err.empty()) {
        log_printf("解压微端失败！err:%s", unzip_err.c_str());
        clean_up();
        return false;
    }
    const std::string server_ver = self.server(cfg::shell::section, cfg::shell::shell_ver, "");
    const fs::path staged_exe = find_ignoring_case(staging, shell_name);
    const std::string problem = check_staged_build(
        staging, shell_name, str_util::from_wide(utils::get_file_version(staged_exe.wstring())), server_ver);
    if (!problem.empty()) {
        log_printf("解压微端失败！err:%s", problem.c_str());
        clean_up();
        return false;
    }
    kill_point::reached("self.staged");

    // Recorded before the new build starts: it reads and rewrites config.ini itself.
    const std::string old_ver = self.local(cfg::shell::section, cfg::shell::shell_ver, "");
    const std::string swap_err =
        replace_with_staged_build(self.exe_dir, {self.exe_name, shell_name, server_ver}, staging, [&] {
            qos::Report::instance()->v = server_ver;
            self.local_cfg->set(cfg::shell::section, cfg::shell::shell_ver, server_ver);
            self.save_local_config();
        });
    if (!swap_err.empty()) {
        clean_up();
        log_printf("替换微端失败！err:%s", swap_err.c_str());
        return false;
    }

    // The plain launcher's new build must find the single-instance guard free.
    const bool held_guard = release_instance_mutex();
    const fs::path exe = self.exe_dir / str_util::to_wide(self.exe_name);
    const std::wstring cmd = L"\"" + exe.wstring() + L"\" " + self.cmd_line;
    // The update lock is let go once the new build exists, before the wait for
    // it to be idle: its start recovers under the lock. A build that does not
    // start is put back under the lock still held.
    if (!utils::create_process(cmd, SW_SHOW, &self.game_wnd, exe.wstring(), nullptr,
                               [&self] { self.self_update_lock.release(); })) {
        log_printf("启动新的微端失败！lasterror:%d", static_cast<int>(GetLastError()));
        self.game_wnd = nullptr;
        // A build that does not start is no update: the old one stays, as does its version.
        if (!restore_previous_build(self.exe_dir, self.exe_name))
            log_printf("恢复旧微端失败！lasterror:%d", static_cast<int>(GetLastError()));
        qos::Report::instance()->v = old_ver;
        self.local_cfg->set(cfg::shell::section, cfg::shell::shell_ver, old_ver);
        self.save_local_config();
        if (held_guard)
            create_instance_mutex();
        return false;
    }

    kill_point::reached("self.started");
    ShowWindow(self.main_wnd, SW_HIDE);
    if (held_guard) {
        // The new build runs the whole chain itself; this one gives way.
        self.game_wnd = nullptr;
        self.request_close();
    }
    return true;
}

}  // namespace

}  // namespace shell
