// The game package step of the loader: download into tmp, unpack into res,
// record the server's version, go on with the runtime packages.

#include "foundation/config_keys.h"
#include "foundation/file_ops.h"
#include "foundation/ini_parser.h"
#include "foundation/kill_point.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "launcher/game_cmd.h"
#include "launcher/loader.h"
#include "net/async_http.h"
#include "net/co_zip.h"
#include "server_config/qos_report.h"

#include <system_error>
#include <utility>
#include <vector>

namespace shell {

std::filesystem::path loader::game_pkg_tmp_file() const
{
    return shell::game_pkg_tmp_file(exe_dir);
}

void loader::download_game_pkg()
{
    if (on_status)
        on_status(load_status::download_game_pkg);
    set_status("更新游戏客户端...");
    qos::Report::instance()->report(qos::Step::DownloadPkgStart, "DownloadPkgStart");
    std::weak_ptr<loader> weak = weak_from_this();
    async_http::http_download(
        server(cfg::game::section, cfg::game::pkg_url, ""), str_util::utf8(game_pkg_tmp_file()),
        [weak](const char* err, const char* body, int size) {
            if (auto self = weak.lock())
                self->on_game_pkg_downloaded(err, body, size);
        },
        [weak](std::int64_t received, std::int64_t total) {
            if (auto self = weak.lock())
                self->set_progress(received, total);
        });
}

void loader::on_game_pkg_downloaded(const char* err, const char* /*body*/, int /*size*/)
{
    if (closing)
        return;  // the run is ending: no second message, no unpack
    if (err) {
        log_printf("更新游戏客户端失败！err:%s", err);
        qos::Report::instance()->report(qos::Step::DownloadPkgFailed, "DownloadPkgFailed");
        show_error("更新游戏客户端失败！", "错误提示", {});
        return;
    }
    qos::Report::instance()->report(qos::Step::DownloadPkgOk, "DownloadPkgOk");
    unzip_game_pkg();
}

co::async loader::unzip_game_pkg()
{
    set_status("解压游戏客户端...");
    qos::Report::instance()->report(qos::Step::DecompressPkgStart, "DecompressPkgStart");
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs;
    pairs.emplace_back(game_pkg_tmp_file(), game_res_dir(exe_dir));
    // Not kept alive by the wait: a loader gone meanwhile ends the step.
    const std::weak_ptr<loader> weak = weak_from_this();
    const std::function<void(long, long)> progress = [weak](long current, long total) {
        if (auto self = weak.lock())
            self->set_progress(current, total);
    };
    auto unpacked = co::zip::un_zips(pairs, progress);
    const std::string err = co_await unpacked;
    const auto self = weak.lock();
    if (!self || closing)
        co_return;
    if (!err.empty()) {
        // The version stays as it was, so the next start fetches the package
        // again; whatever was unpacked stays and is overwritten then.
        log_printf("%s", err.c_str());
        show_error("解压游戏运行资源失败！", "错误提示", {});
        co_return;
    }
    kill_point::reached("game.unpacked");
    const std::string ver = server(cfg::game::section, cfg::game::pkg_ver, "");
    if (!local_cfg->set(cfg::game::section, cfg::game::pkg_ver, ver))
        log_printf("pkg_ver %s not recorded", ver.c_str());
    save_local_config();
    utils::remove(game_pkg_tmp_file());
    qos::Report::instance()->report(qos::Step::DecompressPkgOk, "DecompressPkgOk");
    check_libs_ver();
}

}  // namespace shell
