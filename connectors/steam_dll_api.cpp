#include "connectors/steam_dll_api.h"

#include <windows.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "connectors/steam_params.h"
#include "foundation/file_ops.h"
#include "foundation/log.h"

namespace steam {
namespace {

struct payment {
    std::string order_id;
    bool had_order_id = false;
    bool authorized = false;
};

// The contexts the bridge may call back with. A context is a number, never an
// address, so a late call for an object that is gone finds nothing instead of
// freed memory. Process-lifetime on purpose: a bridge thread may call after
// static destruction has begun.
struct callback_registry {
    std::mutex lock;
    std::uintptr_t next = 1;
    std::map<std::uintptr_t, std::deque<payment>> inboxes;

    static callback_registry& get()
    {
        static auto* r = new callback_registry;
        return *r;
    }
};

template <typename Fn>
Fn resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

dll_api::dll_api(const std::filesystem::path& dll)
{
    const std::filesystem::path full = utils::absolute_path(dll);
    // The library's own folder is searched for its dependencies; changing the
    // process's current folder instead would race the worker threads.
    module_.reset(LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module_) {
        load_error_ = log_printf("load steam dll failed, errorcode:%d", static_cast<int>(GetLastError()));
        return;
    }
    steam_init = resolve<steam_init_fn>(module_.get(), "steam_init");
    steam_pay_status = resolve<steam_pay_status_fn>(module_.get(), "steam_pay_status");
    steam_update = resolve<steam_update_fn>(module_.get(), "steam_update");
    if (!steam_init)
        log_printf("steam_init_c == null");
    if (!steam_update)
        log_printf("steam bridge has no steam_update");
    if (!steam_pay_status)
        log_printf("steam bridge has no steam_pay_status");
}

dll_api::~dll_api()
{
    // No callback can reach us any more (one in progress has finished when
    // the lock is ours).
    if (context_) {
        auto& reg = callback_registry::get();
        std::lock_guard<std::mutex> guard(reg.lock);
        reg.inboxes.erase(context_);
    }
    steam_init = nullptr;
    steam_update = nullptr;
    steam_pay_status = nullptr;
    // The bridge's threads may be running, asleep or on their way back from
    // our callback, without a reference of their own: the library stays
    // loaded until the process ends.
    module_.release();
}

std::string dll_api::init(int app_id, bool is_web_game, pay_fn on_pay)
{
    log_printf("steam_init .. 1");
    on_pay_ = std::move(on_pay);
    if (!context_) {
        auto& reg = callback_registry::get();
        std::lock_guard<std::mutex> guard(reg.lock);
        context_ = reg.next++;
        reg.inboxes[context_];
    }
    std::vector<char> buf(reply_buffer_size, '\0');
    int written = 0;
    if (steam_init)
        written = steam_init(app_id, is_web_game ? 1 : 0, buf.data(), reply_buffer_size,
                             &dll_api::on_bridge_pay, reinterpret_cast<void*>(context_));
    log_printf("steam_init .. 2");
    const std::size_t n = reply_length(written, buf.size());
    if (written < 0 || static_cast<std::size_t>(written) > n)
        log_printf("steam_init returned %d for a buffer of %d bytes; %u bytes taken", written,
                   reply_buffer_size, static_cast<unsigned>(n));
    buf[n] = '\0';
    std::string reply(buf.data());
    log_printf("steam_init .. 3");
    return reply;
}

void dll_api::update()
{
    if (steam_update)
        steam_update();
}

void dll_api::pay_status(int status)
{
    if (steam_pay_status)
        steam_pay_status(status);
}

void dll_api::dispatch_payments()
{
    if (!context_)
        return;
    std::deque<payment> ready;
    {
        auto& reg = callback_registry::get();
        std::lock_guard<std::mutex> guard(reg.lock);
        const auto it = reg.inboxes.find(context_);
        if (it != reg.inboxes.end())
            ready.swap(it->second);
    }
    for (const payment& p : ready) {
        if (!p.had_order_id)
            log_printf("steam payment result without an order id");
        if (on_pay_)
            on_pay_(p.order_id, p.authorized);
    }
}

void STEAM_CALL dll_api::on_bridge_pay(void* context, const char* order_id, bool authorized)
{
    // Foreign thread, foreign caller: copy and return, nothing may unwind.
    try {
        payment p;
        p.had_order_id = order_id != nullptr;
        if (order_id)
            p.order_id = order_id;
        p.authorized = authorized;
        auto& reg = callback_registry::get();
        std::lock_guard<std::mutex> guard(reg.lock);
        const auto it = reg.inboxes.find(reinterpret_cast<std::uintptr_t>(context));
        if (it == reg.inboxes.end())
            return;
        if (it->second.size() >= max_queued_payments) {
            log_printf("steam payment result dropped: %u waiting", static_cast<unsigned>(it->second.size()));
            return;
        }
        it->second.push_back(std::move(p));
    } catch (...) {
        log_caught("steam payment result");
    }
}

}  // namespace steam
