#pragma once
// Per-thread task runtime: four workers run posted work; progress, completion
// and timer callbacks are delivered on the owning thread by task_pool::tick.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace task_pool {

using thread_id = unsigned long;  // as GetCurrentThreadId gives it
using task_fn = std::function<void(void*)>;

struct timer;
using timer_fn = std::function<void(timer*, void*)>;

// Milliseconds from a monotonic clock; tests may inject their own clock.
std::int64_t now_ms();
void set_clock(std::function<std::int64_t()> clock);  // empty restores the real clock

struct task {
    std::atomic<bool> done{false};
    bool has_completion = false;
    task_fn work;
    task_fn progress;
    task_fn on_done;
    void* arg = nullptr;
};

struct timer {
    bool cancelled = false;
    std::int64_t interval_ms = 0;  // > 0 repeats
    std::int64_t due_ms = 0;
    timer_fn fn;
    void* arg = nullptr;
};

constexpr int worker_count = 4;
constexpr std::int64_t min_tick_interval_ms = 5;

struct pool {
    std::atomic<bool> running{true};
    std::atomic<bool> stopping{false};  // set once by stop; seen by running work
    std::mutex lock;                    // guards queue, busy and live
    std::condition_variable wake;
    std::condition_variable ended;  // a worker left its loop
    std::deque<std::shared_ptr<task>> queue;
    int busy = 0;  // workers inside a task's work
    int live = 0;  // workers not yet out of their loop
    std::vector<std::shared_ptr<task>> pending;
    std::vector<std::shared_ptr<task>> finished;
    std::vector<std::thread> workers;
    std::int64_t last_tick_ms = 0;
    bool delivered_once = false;
};

class registry {
public:
    static registry& instance();

    std::map<thread_id, std::unique_ptr<pool>> pools;
    std::map<thread_id, std::vector<std::unique_ptr<timer>>> timers;
    int attach_count = 0;

    registry(const registry&) = delete;
    registry& operator=(const registry&) = delete;
    ~registry();

private:
    registry() = default;
};

// Gives the calling thread a pool with four workers (once per thread).
void attach();
// Undoes one attach; the last one detaches the calling thread's pool.
void release();
// Stops a pool: joins its workers and drops unfinished work without callbacks.
void detach(std::map<thread_id, std::unique_ptr<pool>>::iterator entry);
// Detaches every pool and frees every timer.
void clear();

// Ends the calling thread's pool for good: queued work is dropped without
// running, running work sees stop_requested(), and no progress or completion
// is delivered any more. Waits at most wait_ms for the workers to end; true
// when they all did (or the thread has no pool).
bool stop(int wait_ms);
// Work still running on the calling thread's pool (after a stop that timed out).
int running_tasks();
// True inside work whose pool is being stopped: long work (a transfer, an
// unpack, a wait) checks it and returns early.
bool stop_requested();

// 0 when queued, -1 when the calling thread has no pool or it was stopped.
int post(void* arg, task_fn work, task_fn on_done = {}, task_fn progress = {});
void tick();
timer* set_timeout(int delay_ms, void* arg, timer_fn fn);
timer* set_interval(int interval_ms, void* arg, timer_fn fn);

}  // namespace task_pool
