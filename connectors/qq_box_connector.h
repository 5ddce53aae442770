#pragma once
// The QQ Game box's connector: the box's process-message library carries its
// show, hide and bring-to-top requests to the game window and the game's
// payment commands to the box; the game is started from its executable.

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "connectors/ihost_connector.h"
#include "connectors/proc_msg_abi.h"
#include "foundation/win_handle.h"

class qq_box_connector : public ihost_connector, public proc_msg::event_handler {
public:
    // Box messages waiting for the UI thread; more are dropped.
    static constexpr std::size_t max_inbox = 256;
    static constexpr std::int32_t connect_timeout_ms = 3000;

    qq_box_connector(const std::filesystem::path& exe_dir, const std::string& openid,
                     const std::string& openkey, const std::string& pfkey, const std::string& model_id,
                     const std::string& proc_para, const std::string& qq_raw_cmd);
    ~qq_box_connector() override;

    void set_parent_wnd(HWND wnd) override;
    void set_svr_cfgs(std::shared_ptr<svr_cfgs> cfgs) override;
    void get_params_from_token(std::function<void(const std::string& error)> done) override;
    void set_cmd_pipe(std::shared_ptr<pipe::share_mem_pipe_ab> cmd_pipe) override;
    void poll_game_cmds() override;
    bool connect() override;
    std::string platform() override;
    std::string build_game_url(const std::filesystem::path& game_dir) override;
    bool launch_game(const std::wstring& exe, const std::wstring& cmd, int show, HWND* out_wnd) override;

    // Called by the library on its own thread: they only log and queue.
    void __stdcall on_connect_succ(std::int32_t a) override;
    void __stdcall on_connect_failed(std::int32_t a, std::int32_t b) override;
    void __stdcall on_connect_destroy(std::int32_t a) override;
    void __stdcall on_message(std::int32_t a, std::int32_t b, const proc_msg::message* msg) override;

    // Acts on the box messages queued so far (the UI thread's part).
    void handle_box_messages();

    // Sets the process's application user model id (Shell32's, when the
    // system has it); replaceable so that tests can see the call.
    static void (*set_model_id)(const std::wstring& id);

private:
    struct box_msg {
        std::int32_t id;
        std::string data;
    };

    void act(const box_msg& m);
    void send_param(std::int32_t id, const std::string& param);
    void release_object();

    HWND parent_wnd_ = nullptr;
    std::filesystem::path exe_dir_;
    std::string openid_, openkey_, pfkey_, model_id_, proc_para_;
    std::string qq_raw_cmd_;
    std::shared_ptr<svr_cfgs> svr_cfgs_;
    std::shared_ptr<pipe::share_mem_pipe_ab> cmd_pipe_;
    proc_msg::client_object* proc_msg_ = nullptr;
    std::unique_ptr<proc_msg::message> send_buf_;
    raii::unique_hmodule msg_module_;
    bool made_object_ = false;  // the library may have threads of ours running

    std::mutex inbox_lock_;  // the library's thread meets the UI thread here only
    std::deque<box_msg> inbox_;
};
