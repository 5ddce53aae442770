#pragma once
// Owner of the loaded Steam bridge library. The bridge reports purchases on a
// thread of its own choosing; those reports are copied into a queue here and
// handed to the owner's callback only from dispatch_payments, on the thread
// that calls it (the UI thread's poll).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "connectors/steam_exports.h"
#include "foundation/win_handle.h"

namespace steam {

class dll_api {
public:
    using pay_fn = std::function<void(const std::string& order_id, bool authorized)>;

    static constexpr int reply_buffer_size = 8192;
    // Reports beyond this many, waiting for the next poll, are dropped (logged).
    static constexpr std::size_t max_queued_payments = 1024;

    // Loads the library from its full path; its own folder is searched for
    // what it needs, and the process's current folder is left alone.
    explicit dll_api(const std::filesystem::path& dll);
    // Stops the bridge's callbacks reaching this object; the library stays
    // loaded until the process ends, under threads of its own that may still run.
    ~dll_api();
    dll_api(const dll_api&) = delete;
    dll_api& operator=(const dll_api&) = delete;

    bool loaded() const { return static_cast<bool>(module_); }
    // Why the library did not load ("" when it did).
    const std::string& load_error() const { return load_error_; }

    // steam_init's reply, at most reply_buffer_size - 1 bytes; "" without the
    // export. on_pay receives the purchases from dispatch_payments.
    std::string init(int app_id, bool is_web_game, pay_fn on_pay);
    // steam_update / steam_pay_status when the library has them.
    void update();
    void pay_status(int status);
    // Hands every purchase reported so far to on_pay, in order, on this thread.
    void dispatch_payments();

    steam_pay_status_fn steam_pay_status = nullptr;
    steam_update_fn steam_update = nullptr;
    steam_init_fn steam_init = nullptr;

private:
    static void STEAM_CALL on_bridge_pay(void* context, const char* order_id, bool authorized);

    raii::unique_hmodule module_;
    std::string load_error_;
    pay_fn on_pay_;
    std::uintptr_t context_ = 0;  // the key the bridge calls back with; 0 until init
};

}  // namespace steam
