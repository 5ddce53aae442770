#include "foundation/task_pool.h"

#include "foundation/log.h"

#include <windows.h>

#include <chrono>

namespace task_pool {
namespace {

std::function<std::int64_t()>& clock_override()
{
    static std::function<std::int64_t()> clock;
    return clock;
}

// A callback that throws must not unwind through the window procedure that
// drives the tick (nor end a worker); it is logged, so a completion that never
// reached its caller leaves a trace.
template <typename Fn, typename... Args>
void call_guarded(const char* what, const Fn& fn, Args&&... args) noexcept
{
    try {
        fn(std::forward<Args>(args)...);
    } catch (...) {
        log_caught(what);
    }
}

thread_local bool in_tick = false;
thread_local pool* worker_pool = nullptr;  // the pool a worker thread serves

void worker_loop(pool* p)
{
    worker_pool = p;
    std::unique_lock<std::mutex> lk(p->lock);
    while (p->running.load(std::memory_order_acquire)) {
        if (p->queue.empty()) {
            p->wake.wait_for(lk, std::chrono::milliseconds(10));
            continue;
        }
        // Last in, first out: the newest request is the one the user waits for.
        std::shared_ptr<task> t = std::move(p->queue.back());
        p->queue.pop_back();
        ++p->busy;
        lk.unlock();
        call_guarded("task work", t->work, t->arg);
        if (t->has_completion)
            t->done.store(true, std::memory_order_release);
        t.reset();  // what the work captured goes outside the lock
        lk.lock();
        --p->busy;
    }
    --p->live;
    p->ended.notify_all();
}

pool* current_pool()
{
    auto& reg = registry::instance();
    auto it = reg.pools.find(GetCurrentThreadId());
    return it == reg.pools.end() ? nullptr : it->second.get();
}

void deliver(pool& p)
{
    // Callbacks may post work (appending to pending): walk by index over the
    // tasks present at the start and keep what was added meanwhile.
    const std::size_t count = p.pending.size();
    std::vector<std::shared_ptr<task>> still;
    still.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::shared_ptr<task> t = p.pending[i];
        if (t->done.load(std::memory_order_acquire)) {
            p.finished.push_back(std::move(t));
        } else {
            if (t->progress)
                call_guarded("task progress", t->progress, t->arg);
            if (p.stopping.load(std::memory_order_acquire))
                return;  // a callback stopped the pool: its lists are gone
            still.push_back(std::move(t));
        }
    }
    for (std::size_t i = count; i < p.pending.size(); ++i)
        still.push_back(p.pending[i]);
    p.pending = std::move(still);

    while (!p.finished.empty()) {
        std::shared_ptr<task> t = std::move(p.finished.back());
        p.finished.pop_back();
        if (t->on_done)
            call_guarded("task completion", t->on_done, t->arg);
        if (p.stopping.load(std::memory_order_acquire))
            return;
    }
}

void fire_timers(std::vector<std::unique_ptr<timer>>& list)
{
    // Index walk: fn may append timers to this list (they may fire in this walk).
    for (std::size_t i = 0; i < list.size();) {
        timer* t = list[i].get();
        if (t->cancelled) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const std::int64_t now = now_ms();
        if (t->interval_ms <= 0) {
            if (now >= t->due_ms) {
                call_guarded("task timer", t->fn, t, t->arg);
                t->cancelled = true;
            }
        } else {
            while (!t->cancelled && now >= t->due_ms) {
                call_guarded("task timer", t->fn, t, t->arg);
                t->due_ms += t->interval_ms;
            }
        }
        ++i;
    }
}

}  // namespace

std::int64_t now_ms()
{
    if (const auto& c = clock_override())
        return c();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void set_clock(std::function<std::int64_t()> clock)
{
    clock_override() = std::move(clock);
}

registry& registry::instance()
{
    static registry reg;
    return reg;
}

registry::~registry()
{
    clear();
}

void attach()
{
    auto& reg = registry::instance();
    ++reg.attach_count;
    const thread_id tid = GetCurrentThreadId();
    if (reg.pools.count(tid))
        return;
    auto p = std::make_unique<pool>();
    pool* raw = p.get();
    raw->live = worker_count;
    for (int i = 0; i < worker_count; ++i)
        raw->workers.emplace_back(worker_loop, raw);
    reg.pools.emplace(tid, std::move(p));
}

void release()
{
    auto& reg = registry::instance();
    if (reg.attach_count <= 0)
        return;
    if (--reg.attach_count == 0) {
        auto it = reg.pools.find(GetCurrentThreadId());
        if (it != reg.pools.end())
            detach(it);
    }
}

void detach(std::map<thread_id, std::unique_ptr<pool>>::iterator entry)
{
    auto& reg = registry::instance();
    pool* p = entry->second.get();
    p->running.store(false, std::memory_order_release);
    p->wake.notify_all();
    for (auto& w : p->workers)
        if (w.joinable())
            w.join();
    p->workers.clear();
    // Unfinished work is dropped without progress or completion calls.
    p->queue.clear();
    p->pending.clear();
    p->finished.clear();
    reg.pools.erase(entry);
}

void clear()
{
    auto& reg = registry::instance();
    while (!reg.pools.empty())
        detach(reg.pools.begin());
    reg.timers.clear();
    reg.attach_count = 0;
}

bool stop(int wait_ms)
{
    pool* p = current_pool();
    if (!p)
        return true;
    std::deque<std::shared_ptr<task>> dropped;
    {
        std::lock_guard<std::mutex> lk(p->lock);
        p->stopping.store(true, std::memory_order_release);
        p->running.store(false, std::memory_order_release);
        dropped.swap(p->queue);
    }
    p->wake.notify_all();
    dropped.clear();
    // Whoever waited for a callback is going away with the pool.
    p->pending.clear();
    p->finished.clear();
    std::unique_lock<std::mutex> lk(p->lock);
    return p->ended.wait_for(lk, std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0),
                             [p] { return p->live == 0; });
}

int running_tasks()
{
    pool* p = current_pool();
    if (!p)
        return 0;
    std::lock_guard<std::mutex> lk(p->lock);
    return p->busy;
}

bool stop_requested()
{
    return worker_pool && worker_pool->stopping.load(std::memory_order_acquire);
}

int post(void* arg, task_fn work, task_fn on_done, task_fn progress)
{
    pool* p = current_pool();
    if (!p || !work || p->stopping.load(std::memory_order_acquire))
        return -1;
    auto t = std::make_shared<task>();
    t->work = std::move(work);
    t->on_done = std::move(on_done);
    t->progress = std::move(progress);
    t->arg = arg;
    if (t->progress || t->on_done) {
        t->has_completion = true;
        p->pending.push_back(t);
    }
    {
        std::lock_guard<std::mutex> lk(p->lock);
        p->queue.push_back(std::move(t));
    }
    p->wake.notify_one();
    return 0;
}

void tick()
{
    // A modal loop inside a callback (a message box) ticks again: that nested
    // tick returns at once so no list is walked twice.
    if (in_tick)
        return;
    in_tick = true;
    struct reset {
        ~reset() { in_tick = false; }
    } guard;

    auto& reg = registry::instance();
    const thread_id tid = GetCurrentThreadId();
    if (auto it = reg.pools.find(tid); it != reg.pools.end()) {
        pool& p = *it->second;
        const std::int64_t now = now_ms();
        const std::int64_t elapsed = now - p.last_tick_ms;
        // A clock that went back (only an injected one can) counts as due.
        if (p.delivered_once && elapsed >= 0 && elapsed < min_tick_interval_ms)
            return;
        p.last_tick_ms = now;
        p.delivered_once = true;
        deliver(p);
    }
    if (auto it = reg.timers.find(tid); it != reg.timers.end())
        fire_timers(it->second);
}

timer* set_timeout(int delay_ms, void* arg, timer_fn fn)
{
    auto t = std::make_unique<timer>();
    t->interval_ms = 0;
    t->due_ms = now_ms() + delay_ms;
    t->fn = std::move(fn);
    t->arg = arg;
    timer* raw = t.get();
    registry::instance().timers[GetCurrentThreadId()].push_back(std::move(t));
    return raw;
}

timer* set_interval(int interval_ms, void* arg, timer_fn fn)
{
    timer* t = set_timeout(interval_ms, arg, std::move(fn));
    t->interval_ms = interval_ms;
    return t;
}

}  // namespace task_pool
