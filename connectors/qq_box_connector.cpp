/*
 * Connects the launcher to the QQ game box through its process-message library and relays messages
 * between them. connect loads the library once from libs\qqgame beside the executable, makes its
 * object, registers this as the event handler and joins the channel named by proc_para. on_message
 * runs on the library's thread and only queues bounded copies under inbox_lock_. poll_game_cmds,
 * on the UI thread, acts on that queue, then forwards the game's pay and buy_vip commands from
 * ring a of the command pipe to the box. The object is released before the connector goes, and a
 * module that made an object stays loaded.
 */
#include "connectors/qq_box_connector.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "connectors/game_process.h"
#include "connectors/qq_params.h"
#include "connectors/share_mem_pipe_ab.h"
#include "foundation/config_keys.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "server_config/qos_report.h"
#include "server_config/svr_cfgs.h"

namespace {

// Whole seconds since the epoch, the timestamp passed to qq::game_url.
std::int64_t now_seconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void set_app_user_model_id(const std::wstring& model_id)
{
    // Looked up at run time: when the module or the export is missing, the ID is simply not set.
    raii::unique_hmodule shell32(LoadLibraryW(L"Shell32.dll"));
    if (!shell32)
        return;
    using set_fn = HRESULT(WINAPI*)(PCWSTR);
    const auto set = reinterpret_cast<set_fn>(
        reinterpret_cast<void*>(GetProcAddress(shell32.get(), "SetCurrentProcessExplicitAppUserModelID")));
    if (set)
        set(model_id.c_str());
}

}  // namespace

// A replaceable pointer; the constructor calls it only when model_id is not empty and the pointer
// is not null.
void (*qq_box_connector::set_model_id)(const std::wstring& id) = set_app_user_model_id;

qq_box_connector::qq_box_connector(const std::filesystem::path& exe_dir, const std::string& openid,
                                   const std::string& openkey, const std::string& pfkey,
                                   const std::string& model_id, const std::string& proc_para,
                                   const std::string& qq_raw_cmd)
    : exe_dir_(exe_dir),
      openid_(openid),
      openkey_(openkey),
      pfkey_(pfkey),
      model_id_(model_id),
      proc_para_(proc_para),
      qq_raw_cmd_(qq_raw_cmd),
      send_buf_(std::make_unique<proc_msg::message>())
{
    // The send buffer is 65544 bytes, so it lives on the heap and starts zeroed.
    std::memset(send_buf_.get(), 0, sizeof(proc_msg::message));
    auto* report = qos::Report::instance();
    report->plat = "qqgame";
    report->w = "0";
    report->n = openid;
    if (!model_id_.empty() && set_model_id)
        set_model_id(str_util::to_wide(model_id_));
}

qq_box_connector::~qq_box_connector()
{
    release_object();
    // The library's threads may outlive the object by a moment: once an
    // object was made the library stays loaded until the process ends.
    if (msg_module_ && made_object_)
        msg_module_.release();
}

void qq_box_connector::release_object()
{
    if (!proc_msg_)
        return;
    made_object_ = true;
    // Without the module or its release export, the object is only forgotten, not released.
    const auto release = msg_module_ ? reinterpret_cast<proc_msg::release_fn>(reinterpret_cast<void*>(
                                           GetProcAddress(msg_module_.get(), proc_msg::release_export)))
                                     : nullptr;
    // Released first: after this the library calls no handler of ours.
    if (release)
        release(proc_msg_);
    proc_msg_ = nullptr;
}

void qq_box_connector::set_parent_wnd(HWND wnd)
{
    parent_wnd_ = wnd;
}

void qq_box_connector::set_svr_cfgs(std::shared_ptr<svr_cfgs> cfgs)
{
    svr_cfgs_ = std::move(cfgs);
}

void qq_box_connector::get_params_from_token(std::function<void(const std::string& error)> done)
{
    if (done)
        done(std::string());
}

void qq_box_connector::set_cmd_pipe(std::shared_ptr<pipe::share_mem_pipe_ab> cmd_pipe)
{
    cmd_pipe_ = std::move(cmd_pipe);
}

bool qq_box_connector::connect()
{
    // A second connect makes a new object; the module an object came from
    // is never unloaded under it.
    release_object();
    // Loaded once; later connects reuse the module.
    if (!msg_module_) {
        const auto path = exe_dir_ / L"libs" / L"qqgame" / L"QQGameProcMsgHelper.dll";
        // Its own folder first for what it loads in turn.
        msg_module_.reset(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    }
    const auto create = msg_module_ ? reinterpret_cast<proc_msg::create_fn>(reinterpret_cast<void*>(
                                          GetProcAddress(msg_module_.get(), proc_msg::create_export)))
                                    : nullptr;
    proc_msg_ = create ? create() : nullptr;
    if (!proc_msg_) {
        log_printf("创建管道失败！");
        return false;
    }
    made_object_ = true;
    // The results of initialize and connect are not checked; only is_connected decides. The
    // handler is set before connect, so events raised while connecting reach this object.
    proc_msg_->initialize();
    proc_msg_->set_event_handler(this);
    proc_msg_->connect(proc_para_.c_str(), connect_timeout_ms);
    if (proc_msg_->is_connected())
        return true;
    log_printf("qq管道连接失败！");
    return false;
}

void __stdcall qq_box_connector::on_connect_succ(std::int32_t)
{
    log_printf("Connect Succ");
}

void __stdcall qq_box_connector::on_connect_failed(std::int32_t, std::int32_t)
{
    log_printf("ConnectFailed");
}

void __stdcall qq_box_connector::on_connect_destroy(std::int32_t)
{
    log_printf("ConnectDestroy");
}

void __stdcall qq_box_connector::on_message(std::int32_t, std::int32_t, const proc_msg::message* msg)
{
    // The library's thread: check, copy, queue; the UI thread acts on it.
    try {
        if (!msg)
            return;
        const std::int32_t id = msg->id;
        const std::int32_t len = msg->len;
        // len comes from the other process; outside 0..65536 the copy would read past data.
        if (len < 0 || len > proc_msg::max_data) {
            log_printf("box message %d refused: len %d out of range", id, len);
            return;
        }
        box_msg copy{id,
                     std::string(reinterpret_cast<const char*>(msg->data), static_cast<std::size_t>(len))};
        std::lock_guard<std::mutex> lock(inbox_lock_);
        // At max_inbox waiting messages the new one is dropped. The queue holds copies, so msg is
        // not used after return.
        if (inbox_.size() >= max_inbox) {
            log_printf("box message %d dropped: %u waiting", id, static_cast<unsigned>(inbox_.size()));
            return;
        }
        inbox_.push_back(std::move(copy));
    } catch (...) {
        log_caught("box message");  // nothing may unwind into the library
    }
}

void qq_box_connector::handle_box_messages()
{
    std::deque<box_msg> batch;
    {
        std::lock_guard<std::mutex> lock(inbox_lock_);
        // The lock covers only the swap. act runs unlocked, so the library's thread can keep
        // queuing while the UI thread works.
        batch.swap(inbox_);
    }
    for (const auto& m : batch)
        act(m);
}

void qq_box_connector::act(const box_msg& m)
{
    switch (m.id) {
        case proc_msg::sc_wnd_show: {
            // The int32 is read from the first four bytes in host byte order; extra bytes are
            // ignored.
            if (m.data.size() < 4) {
                log_printf("box message 3 refused: len %u, an int32 is needed",
                           static_cast<unsigned>(m.data.size()));
                return;
            }
            std::int32_t show = 0;
            std::memcpy(&show, m.data.data(), sizeof show);
            // The game's window is another process's: a busy game must not hold this thread.
            if (parent_wnd_)
                ShowWindowAsync(parent_wnd_, show != 0 ? SW_SHOW : SW_HIDE);
            return;
        }
        case proc_msg::sc_wnd_bringtop:
            log_printf("Receive msg SC_WND_BRINGTOP\n");
            if (parent_wnd_)
                SetForegroundWindow(parent_wnd_);
            return;
        case proc_msg::sc_hall_cmdpara:
            // Not a terminated string: exactly len bytes.
            log_printf("Receive msg SC_HALL_CMDPARA ：%.*s", static_cast<int>(m.data.size()), m.data.data());
            return;
        case proc_msg::sc_response_newconn:
            log_printf("Receive msg  SC_RESPONSE_NEWCONN，不应该收到该消息");
            return;
        case proc_msg::sc_response_newconn_refuse:
            log_printf("Receive msg  SC_RESPONSE_NEWCONN_RUFUSE，拒绝新连接");
            return;
        // Other ids, cs_pay and cs_buy_vip included, are ignored here.
        default:
            return;
    }
}

void qq_box_connector::send_param(std::int32_t id, const std::string& param)
{
    // A param of exactly 65536 bytes still fits.
    if (param.size() > static_cast<std::size_t>(proc_msg::max_data)) {
        log_printf("pay error: param.size() > MAX_PROCMSG_DATABUF_LEN, param.size=%d",
                   static_cast<int>(param.size()));
        return;
    }
    // The buffer is filled even when the pipe is not connected; nothing is sent then.
    send_buf_->id = id;
    send_buf_->len = static_cast<std::int32_t>(param.size());
    std::memcpy(send_buf_->data, param.data(), param.size());
    log_printf("qq pipe send pay cmd");
    if (!proc_msg_ || !proc_msg_->is_connected()) {
        log_printf("qq pipe is not connected");
        return;
    }
    // The count covers the 8-byte id and len header plus the data: a 10-byte param sends 18 bytes.
    const std::int32_t ret = proc_msg_->send(send_buf_->len + proc_msg::header_size, send_buf_.get());
    if (ret != 0)
        log_printf("qq pipe send error! ret=%d", ret);
}

void qq_box_connector::poll_game_cmds()
{
    handle_box_messages();
    if (!cmd_pipe_)
        return;
    cmd_pipe_->flush();  // what ring b could not take before goes now
    cmd_pipe_->a.drain_cmds([this](const json11::Json& cmd) {
        // A missing or non-text cmd reads as empty and, like any other unknown name, is ignored; a
        // missing param sends an empty one.
        const std::string& name = cmd["cmd"].string_value();
        if (name == "pay")
            send_param(proc_msg::cs_pay, cmd["param"].string_value());
        else if (name == "buy_vip")
            send_param(proc_msg::cs_buy_vip, cmd["param"].string_value());
    });
}

std::string qq_box_connector::platform()
{
    return "qqgame";
}

std::string qq_box_connector::build_game_url(const std::filesystem::path& /*game_dir*/)
{
    // Without server configs, both the base and the CDN address are empty.
    const std::string base = svr_cfgs_ ? svr_cfgs_->cfg_base_url : std::string();
    const std::string cdn = svr_cfgs_ ? svr_cfgs_->get(cfg::game::section, cfg::game::cdn_url, "") : "";
    const qq::identity who{openid_, openkey_, pfkey_, qq_raw_cmd_};
    // The window handle is narrowed to int for the address.
    return qq::game_url(who, true, now_seconds(),
                        static_cast<int>(reinterpret_cast<std::intptr_t>(parent_wnd_)), base, cdn);
}

bool qq_box_connector::launch_game(const std::wstring& exe, const std::wstring& cmd, int /*show*/,
                                   HWND* out_wnd)
{
    // show is ignored: client_game::launch always shows the game normally.
    return client_game::launch(exe, cmd, out_wnd);
}
