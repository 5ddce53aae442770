// The last step of the loader: a fresh command pipe, the game command, and
// the connector's launch.

#include <cstdint>

#include "connectors/game_process.h"
#include "connectors/ihost_connector.h"
#include "connectors/share_mem_pipe_ab.h"
#include "foundation/config_keys.h"
#include "foundation/last_error.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "launcher/game_cmd.h"
#include "launcher/game_watch.h"
#include "launcher/loader.h"
#include "server_config/qos_report.h"

namespace shell {

std::filesystem::path loader::game_pkg_dir() const
{
    // pkg_path is read from the server configuration on every call.
    return shell::game_pkg_dir(exe_dir, server(cfg::game::section, cfg::game::pkg_path, ""));
}

void loader::launch_game()
{
    qos::Report::instance()->report(qos::Step::LaunchGameStart, "LaunchGameStart");
    set_status("启动游戏...");

    const std::string now_ms = str_util::now_ms_string();
    const std::string key = make_cmd_pipe_key(connector->platform(), now_ms);
    const std::string qos_info = qos::Report::instance()->qos_info();
    const std::filesystem::path game_dir = game_pkg_dir();
    const std::wstring cmd = build_game_cmd(connector->build_game_url(game_dir), key, qos_info);

    // The pipe is named by the key that the game receives as cmd_pipe_key. Each launch replaces
    // the earlier pipe, which the loader shares with the connector.
    cmd_pipe =
        std::make_shared<pipe::share_mem_pipe_ab>(key, pipe::share_mem_pipe_ab::default_size, "a", "b");
    connector->set_cmd_pipe(cmd_pipe);
    log_printf("create cmd pipe %s", cmd_pipe->ok() ? "succ" : "error");
    // A pipe that failed to open is only logged; the launch still goes ahead.
    if (!cmd_pipe->ok())
        log_printf("cmd pipe rings: a \"%s\", b \"%s\"", cmd_pipe->a.error.c_str(),
                   cmd_pipe->b.error.c_str());
    log_printf("launch_cmd:%s", str_util::from_wide(cmd).c_str());

    // This first call discards a process recorded by an earlier launch, so the call after
    // launch_game returns only this launch's process.
    client_game::take_started();  // only a process this launch starts is watched
    const bool ok = connector->launch_game(game_dir.wstring(), cmd, SW_SHOW, &game_wnd);
    // A recorded process is watched even when launch_game reports failure; on_timer then follows
    // it until it ends.
    if (auto game = client_game::take_started())
        watch = std::make_shared<game_watch>(std::move(game));
    if (!ok) {
        // Taken first: the report and the log may change it.
        const utils::last_error err;
        qos::Report::instance()->report(qos::Step::LaunchGameFailed, "LaunchGameFailed");
        log_printf("启动游戏失败！lasterror:%d", static_cast<int>(err.code()));
        show_error("启动游戏失败！", "错误提示", {});
        return;
    }
    // The main window stays visible when the game window sits inside it, or when keep_running is
    // set.
    if (!IsChild(main_wnd, game_wnd) && !keep_running) {
        log_printf("hide main_wnd=%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(main_wnd)));
        ShowWindow(main_wnd, SW_HIDE);
    }
    connector->set_parent_wnd(game_wnd);
    qos::Report::instance()->report(qos::Step::LaunchGameOk, "LaunchGameOk");
    // Setting this lets on_close allow closing when shell_close_type is "unable" or "prompt"; a
    // failed launch leaves it unchanged.
    may_close = true;
}

}  // namespace shell
