/*
 * Runs the QQ Game hall side of the launcher over one WebSocket to a port on this machine. connect
 * opens it, and poll_game_cmds, called each tick, pumps the manager, which delivers hall events to
 * on_event, then reads game commands from the pipe's ring a and forwards pay and buy_vip texts to
 * the hall. Commands that arrive before the handshake wait in waiting_ and go out in order when
 * the open event comes; a close drops them. notify_game_exit sends the exit message and waits
 * briefly for it to leave.
 */
#include "connectors/qq_connector.h"

#include <chrono>
#include <cstdint>

#include "connectors/game_process.h"
#include "connectors/qq_params.h"
#include "connectors/share_mem_pipe_ab.h"
#include "foundation/config_keys.h"
#include "foundation/log.h"
#include "server_config/qos_report.h"
#include "server_config/svr_cfgs.h"

namespace {

// Unix time in whole seconds; build_game_url puts it in the platform parameters' time member.
std::int64_t now_seconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

qq_connector::qq_connector(const std::string& openid, const std::string& openkey, const std::string& pfkey,
                           const std::string& port, const std::string& qq_raw_cmd)
    : openid_(openid), openkey_(openkey), port_(port), pfkey_(pfkey), qq_raw_cmd_(qq_raw_cmd)
{
    // Fills the process-wide QoS report with the platform name and the player's openid as soon as
    // the connector exists, before any connection.
    auto* report = qos::Report::instance();
    report->plat = "qqgame";
    report->w = "0";
    report->n = openid;
}

qq_connector::~qq_connector()
{
    // Only what connect made; no handler runs while it goes.
    conn_ = nullptr;
    mgr_.free();
}

void qq_connector::set_parent_wnd(HWND wnd)
{
    parent_wnd_ = wnd;
}

void qq_connector::set_svr_cfgs(std::shared_ptr<svr_cfgs> cfgs)
{
    svr_cfgs_ = std::move(cfgs);
}

// An empty error string tells the caller the parameters are ready; a null callback is skipped.
void qq_connector::get_params_from_token(std::function<void(const std::string& error)> done)
{
    // The hall gives no token.
    if (done)
        done(std::string());
}

void qq_connector::set_cmd_pipe(std::shared_ptr<pipe::share_mem_pipe_ab> cmd_pipe)
{
    cmd_pipe_ = std::move(cmd_pipe);
}

bool qq_connector::connect()
{
    const std::string url = qq::hall_url(port_, openid_);
    log_printf("connect to: %s", url.c_str());
    if (!mgr_.init()) {
        log_printf("QQ大厅ws创建连接失败!");
        return false;
    }
    // Set before the connect call so poll_game_cmds pumps the manager from now on; a true result
    // only means a connection object exists, and the open event arrives later through a poll.
    polling_ = true;
    conn_ = mgr_.connect(
        url, [this](ws::connection& c, ws::event ev, std::string_view data) { on_event(c, ev, data); });
    if (!conn_) {
        log_printf("QQ大厅ws创建连接失败!");
        return false;
    }
    return true;
}

void qq_connector::on_event(ws::connection& c, ws::event ev, std::string_view data)
{
    log_printf("on_event, ev:%d", static_cast<int>(ev));
    switch (ev) {
        case ws::event::open:
            log_printf("QQ大厅ws连接成功");
            // From here forward_pay sends directly instead of queueing.
            ws_open_ = true;
            // What the game sent before the handshake goes first, in order.
            while (!waiting_.empty()) {
                const std::string text = std::move(waiting_.front());
                waiting_.pop_front();
                send_pay(text);
            }
            break;
        case ws::event::close:
            log_printf("QQ大厅ws断开连接: %.*s", static_cast<int>(data.size()), data.data());
            // Logged as sent when queued: those the hall never got are said so.
            for (const std::string_view text : c.unsent()) {
                if (text == qq::game_exit_msg())
                    log_printf("hall connection closed, SendExit dropped");
                else
                    log_printf("hall connection closed, pay cmd dropped: #%.*s#",
                               static_cast<int>(text.size()), text.data());
            }
            ws_open_ = false;
            // Once conn_ is null, forward_pay drops commands and notify_game_exit does nothing.
            if (conn_ == &c)
                conn_ = nullptr;  // freed by the manager after this
            if (!waiting_.empty()) {
                log_printf("hall connection closed: %u game command(s) not sent",
                           static_cast<unsigned>(waiting_.size()));
                waiting_.clear();
            }
            break;
        case ws::event::error:
            log_printf("QQ大厅ws error: %.*s", static_cast<int>(data.size()), data.data());
            break;
        case ws::event::message:
            on_hall_message(data);
            break;
    }
}

void qq_connector::on_hall_message(std::string_view data)
{
    const qq::hall_msg msg = qq::parse_hall_msg(data);
    if (!msg.valid) {
        log_printf("解析QQ大厅ws的json数据失败");
        return;
    }
    if (msg.cmd == "boss_key") {
        // Any nonzero integer shows the window: {"show":1} gives SW_SHOW, while 0, a missing
        // member or a string such as "1" reads as 0 and hides it.
        const int flag = msg.show != 0 ? SW_SHOW : SW_HIDE;
        log_printf("boss_key cmd: showFlag=%d", flag);
        // The game's window is another process's: a busy game must not hold this thread.
        if (parent_wnd_)
            ShowWindowAsync(parent_wnd_, flag);
    } else if (msg.cmd == "bring_to_top") {
        if (parent_wnd_)
            SetForegroundWindow(parent_wnd_);
    }
    log_printf("MG_EV_WS_MSG, cmd:%s", msg.cmd.c_str());
}

void qq_connector::send_pay(const std::string& text)
{
    const int sent = mgr_.send_text(conn_, text);
    log_printf("send pay cmd sent size:%d, data size:%d, data con: #%s#", sent, static_cast<int>(text.size()),
               text.c_str());
}

void qq_connector::forward_pay(const std::string& text)
{
    // With the connection open the text goes out at once; while it is still opening up to
    // max_waiting (64) texts wait, so a 65th early command is dropped; with no connection, or one
    // that is closing, it is dropped.
    if (conn_ && ws_open_) {
        send_pay(text);
        return;
    }
    // Before the handshake the command waits; after a close nothing can carry it.
    if (conn_ && !conn_->is_closed() && waiting_.size() < max_waiting) {
        log_printf("hall connection not open yet, pay cmd kept: #%s#", text.c_str());
        waiting_.push_back(text);
        return;
    }
    log_printf("hall connection not open, pay cmd dropped: #%s#", text.c_str());
}

void qq_connector::poll_game_cmds()
{
    // This first poll delivers hall events, possibly the open that drains waiting_, before new
    // commands are judged.
    if (polling_)
        mgr_.poll();
    if (!cmd_pipe_)
        return;
    cmd_pipe_->flush();  // what ring b could not take before goes now
    if (!cmd_pipe_->a.ok())
        return;
    // Bounded: a game that writes without pause must not hold the tick.
    for (int taken = 0; taken < 4096; ++taken) {
        const char* raw = cmd_pipe_->a.read_msg();
        if (!raw)
            break;
        const std::string text = raw;
        std::string err;
        const json11::Json cmd = json11::Json::parse(text, err);
        // A bad message is skipped, but still counts toward the 4096 taken per tick.
        if (!err.empty()) {
            log_printf("recv invalid json format cmd, %s", err.c_str());
            continue;
        }
        const std::string& name = cmd["cmd"].string_value();
        // Only pay and buy_vip go to the hall; any other command, or one without a string cmd
        // member, is ignored.
        if (name == "pay" || name == "buy_vip")
            forward_pay(text);  // byte for byte, as the game wrote it
    }
    // Sends go out now rather than on the next tick.
    if (polling_)
        mgr_.poll();
}

void qq_connector::notify_game_exit()
{
    // Nothing is queued here: without an open connection the exit message is not sent at all.
    if (!conn_ || !ws_open_)
        return;
    const std::string text = qq::game_exit_msg();
    const int sent = mgr_.send_text(conn_, text);
    log_printf("SendExit sent size:%d, data size:%d, data con: #%s#", sent, static_cast<int>(text.size()),
               text.c_str());
    // The launcher ends right after this: the message must be on its way first.
    if (!mgr_.flush(exit_flush_ms))
        log_printf("SendExit not sent within %d ms", exit_flush_ms);
}

std::string qq_connector::platform()
{
    return "qqgame";
}

std::string qq_connector::build_game_url(const std::filesystem::path& /*game_dir*/)
{
    // Without server configs both values are empty, so the URL ends with "&zysdkcfgurl=" and has
    // no cdn_url part.
    const std::string base = svr_cfgs_ ? svr_cfgs_->cfg_base_url : std::string();
    const std::string cdn = svr_cfgs_ ? svr_cfgs_->get(cfg::game::section, cfg::game::cdn_url, "") : "";
    qq::identity who{openid_, openkey_, pfkey_, qq_raw_cmd_};
    // false marks the hall in qq_box; the parent window's handle value is passed as an int.
    return qq::game_url(who, false, now_seconds(),
                        static_cast<int>(reinterpret_cast<std::intptr_t>(parent_wnd_)), base, cdn);
}

bool qq_connector::launch_game(const std::wstring& exe, const std::wstring& cmd, int /*show*/, HWND* out_wnd)
{
    // The show argument is not used for this host.
    return client_game::launch(exe, cmd, out_wnd);
}
