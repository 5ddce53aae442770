/*
 * Connects a game to Steam. Calls must follow an order. set_svr_cfgs decides web or client game
 * and set_config supplies the app id, and both are read by connect. connect loads the bridge and
 * stores the player identity in steam_info_, which build_game_url puts into the address. On each
 * poll_game_cmds, the bridge is pumped and its purchase results go through on_steam_pay to ring b
 * of the pipe. Queued messages are then flushed, and the game's commands on ring a are drained.
 */
#include "connectors/steam_connector.h"

#include <cstdlib>
#include <ctime>

#include "connectors/game_process.h"
#include "connectors/share_mem_pipe_ab.h"
#include "connectors/steam_dll_api.h"
#include "connectors/steam_params.h"
#include "foundation/config_keys.h"
#include "foundation/ini_parser.h"
#include "foundation/last_error.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "server_config/qos_report.h"
#include "server_config/svr_cfgs.h"

steam_connector::steam_connector(std::filesystem::path base_dir, page_fn launcher)
    : base_dir_(std::move(base_dir)), launcher_(std::move(launcher))
{
    // These report fields are set once, when the connector is constructed.
    qos::Report::instance()->plat = "steam";
    qos::Report::instance()->w = "0";
}

steam_connector::~steam_connector() = default;

void steam_connector::set_parent_wnd(HWND wnd)
{
    parent_wnd_ = wnd;
}

void steam_connector::set_svr_cfgs(std::shared_ptr<svr_cfgs> cfgs)
{
    svr_cfgs_ = std::move(cfgs);
    // A parsed game type of 0 means a web game. Without cfgs, the empty string is parsed.
    is_web_game_ =
        parse_game_type(svr_cfgs_ ? svr_cfgs_->get(cfg::game::section, cfg::game::game_type, "") : "") == 0;
}

void steam_connector::set_config(std::shared_ptr<ini_parser> local_cfg)
{
    config_ = std::move(local_cfg);
}

void steam_connector::get_params_from_token(std::function<void(const std::string& error)> done)
{
    // Steam needs no token exchange, so done runs at once with no error.
    done(std::string());
}

void steam_connector::set_cmd_pipe(std::shared_ptr<pipe::share_mem_pipe_ab> cmd_pipe)
{
    cmd_pipe_ = std::move(cmd_pipe);
}

bool steam_connector::connect()
{
    log_printf("start load steam dll");
    // A second connect replaces the earlier bridge object.
    bridge_ = std::make_shared<steam::dll_api>(base_dir_ / cfg::names::steam_bridge_dll);
    log_printf("end load steam dll");
    // Without a config or an app_id key, atoi("") gives 0.
    const int app_id =
        std::atoi(config_ ? config_->get(cfg::game::section, cfg::game::app_id, "").c_str() : "");

    // on_pay runs only from dispatch_payments, so on_steam_pay runs on the thread that calls
    // poll_game_cmds, not on a bridge thread.
    const std::string reply = bridge_->init(
        app_id, is_web_game_,
        [this](const std::string& order_id, bool authorized) { on_steam_pay(order_id, authorized); });
    // The game is told when there is no identity, and why.
    if (!bridge_->loaded())
        steam_info_ = json11::Json::object{{"error", bridge_->load_error()}};
    else if (!bridge_->steam_init)
        steam_info_ = json11::Json::object{{"error", std::string("steam bridge has no steam_init")}};
    else
        steam_info_ = steam::parse_reply(reply);
    // A missing error key reads as an empty string, so a good reply logs nothing.
    if (const std::string& error = steam_info_["error"].string_value(); !error.empty())
        log_printf("steam identity unavailable: %s", error.c_str());
    // The report gets an empty name when the identity has no userid.
    qos::Report::instance()->n = steam_info_["userid"].string_value();
    return true;
}

void steam_connector::on_steam_pay(const std::string& order_id, bool authorized)
{
    // Without a pipe, purchase results are discarded with no log line.
    if (!cmd_pipe_)
        return;
    // Never waits: what a full ring cannot take goes out on a later poll.
    const std::string msg = steam::pay_result_msg(order_id, authorized);
    // write_msg fails only when ring b is missing, the message can never fit, or the queue is
    // full.
    if (!cmd_pipe_->write_msg(msg.c_str()))
        log_printf("on_steam_pay not sent: %s", msg.c_str());
}

void steam_connector::poll_game_cmds()
{
    if (bridge_) {
        bridge_->update();
        // Results the bridge has queued by this point reach the game in this same poll.
        bridge_->dispatch_payments();
    }
    if (!cmd_pipe_)
        return;
    // Flushing first lets results that waited from earlier polls leave before anything new.
    cmd_pipe_->flush();
    cmd_pipe_->a.drain_cmds([this](const json11::Json& cmd) {
        // Other commands are ignored. A missing status reads as 0.
        if (cmd["cmd"].string_value() == "steam_pay_status" && bridge_)
            bridge_->pay_status(cmd["status"].int_value());
    });
}

std::string steam_connector::platform()
{
    return "steam";
}

std::string steam_connector::build_game_url(const std::filesystem::path& /*game_dir*/)
{
    // The identity is combined with the current time in seconds and the platform name.
    const json11::Json params =
        steam::plat_params(steam_info_, static_cast<std::int64_t>(std::time(nullptr)), platform());
    const std::string suffix =
        svr_cfgs_ ? steam::sdk_suffix(svr_cfgs_->cfg_base_url,
                                      svr_cfgs_->get(cfg::game::section, cfg::game::cdn_url, ""))
                  : steam::sdk_suffix("", "");
    const std::string main_page =
        svr_cfgs_ ? svr_cfgs_->get(cfg::shell::section, cfg::shell::main_page_url, "") : std::string();
    return steam::game_url(is_web_game_, main_page, params, suffix);
}

bool steam_connector::launch_game(const std::wstring& exe, const std::wstring& cmd, int /*show*/,
                                  HWND* out_wnd)
{
    HWND wnd = nullptr;
    bool ok = false;
    // For a web game, cmd carries the address and exe is not used. Otherwise, exe is started as a
    // process.
    if (is_web_game_) {
        const std::string url = str_util::from_wide(cmd);
        if (launcher_)
            launcher_(url, svr_cfgs_, &wnd);
        // No game window is a failed launch, not a game that ended at once.
        ok = wnd != nullptr;
    } else {
        // The started process is kept for the launcher's watch; its window is
        // maximised a little later.
        log_printf("launch_game, path:%s", str_util::from_wide(exe).c_str());
        ok = client_game::launch(exe, cmd, &wnd);
        const utils::last_error err;  // the launcher reports it on a failure
        log_printf("launch_game, rt:%d", ok ? 1 : 0);
        log_printf("launch_game end");
        // Puts back the launch's last error, which the log calls above may have overwritten.
        err.restore();
    }
    if (out_wnd)
        *out_wnd = wnd;
    return ok;
}
