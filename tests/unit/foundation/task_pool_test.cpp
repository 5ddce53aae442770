/*
 * Tests task_pool, which runs posted work on worker threads and delivers completion, progress and
 * timer callbacks on the attached thread only inside tick(). The TaskPool fixture attaches a pool
 * to the test thread and injects a clock that reads the fixture's now field, so each test moves
 * time by hand and calls tick() to decide what gets delivered. Some tests inspect
 * task_pool::registry directly to see pending work and timer lists. Work functions poll atomics
 * with five-second limits, so a failure ends a test instead of hanging it.
 */
#include "foundation/task_pool.h"

#include "foundation/log.h"
#include "tests/unit/support/tick_until.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Each test owns the thread's pool and drives time through an injected clock.
class TaskPool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda captures this, so the clock reads the fixture's now. TearDown resets the
        // clock with set_clock({}) before the fixture is destroyed, so no dangling capture is left
        // behind.
        task_pool::set_clock([this] { return now; });
        task_pool::attach();
    }
    void TearDown() override
    {
        // clear runs before the clock is reset and also runs after tests that already released or
        // stopped the pool.
        task_pool::clear();
        task_pool::set_clock({});
    }

    // Ticks (advancing the clock past the throttle) until pred holds or 5 s pass.
    bool tick_until(const std::function<bool()>& pred)
    {
        // Each step adds 10 ms, more than the 5 ms gap the first test shows a tick needs before it
        // delivers anything.
        return test_support::tick_until(pred, 5s, [this] { now += 10; });
    }

    // Milliseconds on the injected clock; only the tests change it.
    std::int64_t now = 1000;
};

// A tick delivers only when at least 5 ms have passed since the last tick that delivered. The
// first tick fires at once, ticks at +1 ms and +4 ms deliver nothing, and the tick at +5 ms fires
// the second timer.
TEST_F(TaskPool, TickWithinFiveMillisecondsDeliversNothing)
{
    int fired = 0;
    task_pool::set_timeout(0, nullptr, [&](task_pool::timer*, void*) { ++fired; });
    task_pool::tick();
    EXPECT_EQ(fired, 1);

    task_pool::set_timeout(0, nullptr, [&](task_pool::timer*, void*) { ++fired; });
    for (int dt : {1, 4}) {
        // Adding 1 and then 3 puts the two ticks at 1 ms and at 4 ms after the delivering tick.
        now += dt == 1 ? 1 : 3;  // 1 ms, then 4 ms after the delivering tick
        task_pool::tick();
        EXPECT_EQ(fired, 1) << "at +" << dt << " ms";
    }
    now += 1;  // 5 ms after
    task_pool::tick();
    EXPECT_EQ(fired, 2);
}

// post returns 0 on success. Work with no callbacks is run by a worker, and afterwards the pool
// holds no pending entry for ticks to deliver.
TEST_F(TaskPool, WorkWithoutCallbacksNeverCallsBack)
{
    std::atomic<int> ran{0};
    ASSERT_EQ(task_pool::post(nullptr, [&](void*) { ++ran; }), 0);
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (ran == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran, 1);
    // Nothing pending: ticks have nothing to deliver.
    EXPECT_TRUE(task_pool::registry::instance().pools.begin()->second->pending.empty());
}

// While the work runs, each tick 10 ms apart calls progress once. When the work ends, one tick
// delivers "done", and no later tick calls progress again.
TEST_F(TaskPool, ProgressPollsUntilDoneThenCompletesOnceInSameTick)
{
    std::atomic<bool> release{false};
    std::vector<std::string> events;
    task_pool::post(
        nullptr,
        [&](void*) {
            while (!release)
                std::this_thread::sleep_for(1ms);
        },
        [&](void*) { events.push_back("done"); }, [&](void*) { events.push_back("progress"); });

    for (int i = 0; i < 3; ++i) {
        now += 10;
        task_pool::tick();
    }
    EXPECT_EQ(events, (std::vector<std::string>{"progress", "progress", "progress"}));
    release = true;
    ASSERT_TRUE(tick_until([&] { return !events.empty() && events.back() == "done"; }));
    const auto count = events.size();
    now += 10;
    task_pool::tick();
    EXPECT_EQ(events.size(), count) << "no progress after completion";
}

// The argument smuggles the integers 1 to 3 through void*. All three works finish before the
// single tick, and that tick must deliver their completions as 3, 2, 1.
TEST_F(TaskPool, CompletionsFoundByOneTickComeInReverseOrder)
{
    std::vector<int> order;
    std::atomic<int> finished{0};
    for (int i = 1; i <= 3; ++i)
        task_pool::post(
            reinterpret_cast<void*>(static_cast<std::intptr_t>(i)), [&](void*) { ++finished; },
            [&](void* arg) { order.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(arg))); });
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (finished < 3 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(5ms);  // the done flags are set right after work returns
    now += 10;
    task_pool::tick();
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

// Each of the first worker_count works counts itself busy and then spins until it can take one
// token with compare_exchange. Every worker stays occupied until tokens is raised.
TEST_F(TaskPool, NewestQueuedWorkStartsFirst)
{
    // Occupy all four workers, queue three more, then free exactly one worker:
    // it takes the queue newest first.
    std::atomic<int> tokens{0};
    std::atomic<int> busy{0};
    for (int i = 0; i < task_pool::worker_count; ++i)
        task_pool::post(nullptr, [&](void*) {
            ++busy;
            for (;;) {
                int t = tokens.load();
                if (t > 0 && tokens.compare_exchange_weak(t, t - 1))
                    return;
                std::this_thread::sleep_for(1ms);
            }
        });
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (busy < task_pool::worker_count && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(busy, task_pool::worker_count);

    std::mutex m;
    std::vector<int> started;
    for (int i = 1; i <= 3; ++i)
        task_pool::post(reinterpret_cast<void*>(static_cast<std::intptr_t>(i)), [&](void* arg) {
            std::lock_guard<std::mutex> lk(m);
            started.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(arg)));
        });
    // One token frees exactly one worker. That worker then runs the three queued items one after
    // another, so their start order shows how the queue is taken.
    tokens = 1;
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(m);
            if (started.size() == 3 || std::chrono::steady_clock::now() > limit)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Enough tokens for every worker still spinning, so all of them return.
    tokens = task_pool::worker_count;
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(started, (std::vector<int>{3, 2, 1}));
}

// Both a zero and a negative delay fire on the next tick. The timer then stays in the list,
// cancelled, until the following tick removes it.
TEST_F(TaskPool, OneShotTimersFireOnceAndAreFreedAtTheNextTick)
{
    for (int delay : {0, -5}) {
        int fired = 0;
        task_pool::set_timeout(delay, nullptr, [&](task_pool::timer*, void*) { ++fired; });
        now += 10;
        task_pool::tick();
        EXPECT_EQ(fired, 1) << "delay " << delay;
        // The reference is taken after the first tick, and the second check reads the same list to
        // see it emptied.
        auto& list = task_pool::registry::instance().timers.begin()->second;
        EXPECT_EQ(list.size(), 1u) << "kept, cancelled, until the next tick";
        now += 10;
        task_pool::tick();
        EXPECT_EQ(fired, 1);
        EXPECT_TRUE(list.empty());
    }
}

// The timer is set at now 1000, so it is first due at 2000. After now becomes 4500, one tick fires
// it at 2000, 3000 and 4000 (three times) and leaves it due at 5000, which is 500 ms after now.
TEST_F(TaskPool, IntervalCatchesUpMissedFiringsInOneTick)
{
    int fired = 0;
    task_pool::timer* t = task_pool::set_interval(1000, nullptr, [&](task_pool::timer*, void*) { ++fired; });
    now += 3500;
    task_pool::tick();
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(t->due_ms - now, 500);
}

// An interval of zero or less fires once and never again, over three ticks.
TEST_F(TaskPool, NonPositiveIntervalIsOneShot)
{
    for (int interval : {0, -1}) {
        int fired = 0;
        task_pool::set_interval(interval, nullptr, [&](task_pool::timer*, void*) { ++fired; });
        for (int i = 0; i < 3; ++i) {
            now += 10;
            task_pool::tick();
        }
        EXPECT_EQ(fired, 1) << "interval " << interval;
    }
}

// The 1000 ms jump would allow ten catch-up firings of the 100 ms interval. Setting cancelled
// inside the second firing stops the loop at once, and the next tick removes the timer.
TEST_F(TaskPool, CancelDuringCatchUpStopsAtOnce)
{
    int fired = 0;
    task_pool::set_interval(100, nullptr, [&](task_pool::timer* t, void*) {
        if (++fired == 2)
            t->cancelled = true;
    });
    now += 1000;
    task_pool::tick();
    EXPECT_EQ(fired, 2);
    now += 10;
    task_pool::tick();
    EXPECT_TRUE(task_pool::registry::instance().timers.begin()->second.empty());
}

// The inner timer is created while the outer tick is walking the timer list. The nested tick must
// deliver nothing, so the inner count stays at zero inside the outer callback.
TEST_F(TaskPool, NestedTickReturnsAtOnce)
{
    // A modal loop inside a callback ticks again; it must not deliver anything.
    int outer = 0;
    int inner = 0;
    task_pool::set_timeout(0, nullptr, [&](task_pool::timer*, void*) {
        ++outer;
        task_pool::set_timeout(0, nullptr, [&](task_pool::timer*, void*) { ++inner; });
        now += 10;
        task_pool::tick();  // nested
        EXPECT_EQ(inner, 0);
    });
    now += 10;
    task_pool::tick();
    EXPECT_EQ(outer, 1);
    // The timer created during the walk fires in the same walk or in the next tick.
    now += 10;
    task_pool::tick();
    EXPECT_EQ(inner, 1);
}

// Completion and progress callbacks may post more work and set timers. The expected timer count
// grows by 50 for each progress call, because progress_calls depends on how many ticks the work
// overlapped.
TEST_F(TaskPool, CallbacksMayPostWorkAndCreateTimers)
{
    int chained = 0;
    int timers_fired = 0;
    int progress_calls = 0;
    task_pool::post(
        nullptr, [](void*) {},
        [&](void*) {
            for (int i = 0; i < 50; ++i) {
                task_pool::post(
                    nullptr, [](void*) {}, [&](void*) { ++chained; });
                task_pool::set_timeout(0, nullptr, [&](task_pool::timer*, void*) { ++timers_fired; });
            }
        },
        [&](void*) {
            ++progress_calls;
            for (int i = 0; i < 50; ++i)
                task_pool::set_timeout(0, nullptr, [&](task_pool::timer*, void*) { ++timers_fired; });
        });
    ASSERT_TRUE(tick_until([&] { return chained == 50 && timers_fired == 50 * (1 + progress_calls); }));
}

// Moving the clock 60000 ms back must not keep the 5 ms delivery gap from being met: the next tick
// still fires the timer.
TEST_F(TaskPool, ClockGoingBackDoesNotStallDelivery)
{
    int fired = 0;
    now += 10;
    task_pool::tick();
    now -= 60000;  // only an injected clock can do this; the real one is monotonic
    task_pool::set_timeout(0, nullptr, [&](task_pool::timer*, void*) { ++fired; });
    task_pool::tick();
    EXPECT_EQ(fired, 1);
}

// A new thread that never called attach has no pool, so post fails with -1.
TEST_F(TaskPool, PostWithoutPoolFails)
{
    int result = 0;
    std::thread([&] { result = task_pool::post(nullptr, [](void*) {}); }).join();
    EXPECT_EQ(result, -1);
}

// Releasing the last attach waits for the running work to return, drops the 20 queued works,
// delivers no callback and removes the pool from the registry. A tick afterwards has nothing left
// to deliver.
TEST_F(TaskPool, DetachDropsQueuedAndRunningWorkWithoutCallbacks)
{
    std::atomic<bool> running{false};
    std::atomic<bool> returned{false};
    int callbacks = 0;
    task_pool::post(
        nullptr,
        [&](void*) {
            running = true;
            std::this_thread::sleep_for(50ms);
            returned = true;
        },
        [&](void*) { ++callbacks; }, [&](void*) { ++callbacks; });
    for (int i = 0; i < 20; ++i)
        task_pool::post(
            nullptr, [](void*) { std::this_thread::sleep_for(5ms); }, [&](void*) { ++callbacks; });
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!running && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    task_pool::release();  // the last attach: the pool is detached
    EXPECT_TRUE(returned) << "exit waits for running work";
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(task_pool::registry::instance().pools.empty());
    task_pool::tick();
    EXPECT_EQ(callbacks, 0);
}

// Work that stays on its worker until the pool is stopped.
void wait_for_stop(std::atomic<int>& started, std::atomic<int>& saw_stop)
{
    // early records whether the stop was already visible when the work began. saw_stop is counted
    // only when the stop arrives during the wait, within a five-second limit.
    const bool early = task_pool::stop_requested();
    ++started;
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!task_pool::stop_requested() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    if (!early && task_pool::stop_requested())
        ++saw_stop;
}

// Polls every millisecond for up to five seconds and reports whether value reached expected.
bool wait_until(const std::atomic<int>& value, int expected)
{
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (value.load() != expected && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    return value.load() == expected;
}

// Every worker is held in wait_for_stop, so the five later posts stay queued.
TEST_F(TaskPool, StopDropsQueuedWorkAndRunningWorkSeesIt)
{
    std::atomic<int> started{0};
    std::atomic<int> saw_stop{0};
    std::atomic<int> queued_ran{0};
    int callbacks = 0;
    for (int i = 0; i < task_pool::worker_count; ++i)
        task_pool::post(
            nullptr, [&](void*) { wait_for_stop(started, saw_stop); }, [&](void*) { ++callbacks; },
            [](void*) {});
    ASSERT_TRUE(wait_until(started, task_pool::worker_count));
    for (int i = 0; i < 5; ++i)
        task_pool::post(
            nullptr, [&](void*) { ++queued_ran; }, [&](void*) { ++callbacks; });
    EXPECT_FALSE(task_pool::stop_requested()) << "only work of a stopping pool sees it";

    // stop returns true once every running work has seen stop_requested and returned, within 5000
    // ms. The queued works never run, no callback is delivered afterwards and post then fails with
    // -1.
    EXPECT_TRUE(task_pool::stop(5000));
    EXPECT_EQ(saw_stop, task_pool::worker_count);
    EXPECT_EQ(task_pool::running_tasks(), 0);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queued_ran, 0) << "queued work never runs";
    for (int i = 0; i < 3; ++i) {
        now += 10;
        task_pool::tick();
    }
    EXPECT_EQ(callbacks, 0) << "no callback after the stop";
    EXPECT_EQ(task_pool::post(nullptr, [&](void*) { ++queued_ran; }), -1);
    EXPECT_TRUE(task_pool::stop(0)) << "a second stop finds nothing running";
}

// The work ignores stop_requested. stop(100) must return false after about the given time, and the
// 90 ms and 3 s bounds leave room for timer and scheduling jitter.
TEST_F(TaskPool, StopWaitsOnlyTheGivenTimeForWorkThatWillNotEnd)
{
    std::atomic<int> started{0};
    std::atomic<bool> let_go{false};
    task_pool::post(nullptr, [&](void*) {
        ++started;
        while (!let_go)  // deaf to the stop
            std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(wait_until(started, 1));

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(task_pool::stop(100));
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, 90ms);
    EXPECT_LT(waited, 3s);
    EXPECT_EQ(task_pool::running_tasks(), 1);

    let_go = true;
    EXPECT_TRUE(task_pool::stop(5000));
    EXPECT_EQ(task_pool::running_tasks(), 0);

    bool stopped_without_pool = false;
    // On a thread that has no pool, stop has nothing to wait for and returns true.
    std::thread([&] { stopped_without_pool = task_pool::stop(1000); }).join();
    EXPECT_TRUE(stopped_without_pool);
}

// The progress callback stops its own pool inside tick. stop waits for all three works, and the
// tick must then stop walking, which is why progress is called only once although three works were
// running.
TEST_F(TaskPool, StopFromAProgressCallbackEndsThatTick)
{
    std::atomic<int> started{0};
    std::atomic<int> saw_stop{0};
    int progress_calls = 0;
    bool stopped = false;
    for (int i = 0; i < 3; ++i)
        task_pool::post(
            nullptr, [&](void*) { wait_for_stop(started, saw_stop); }, {},
            [&](void*) {
                ++progress_calls;
                stopped = task_pool::stop(5000);
            });
    ASSERT_TRUE(wait_until(started, 3));
    now += 10;
    task_pool::tick();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(progress_calls, 1) << "the tick walks no list the stop has emptied";
    EXPECT_EQ(saw_stop, 3);
}

// Exceptions thrown from work, completion, progress and timer callbacks are logged with a prefix
// naming the kind. A thrown value that is not a std::exception is logged as "unknown exception".
// The log file is named by process id under the temporary folder and removed at the end.
TEST_F(TaskPool, ThrowingCallbacksAreLoggedAndDeliveryGoesOn)
{
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, tmp);
    const std::filesystem::path log_path =
        std::filesystem::path(tmp) / (L"task_pool_" + std::to_wstring(GetCurrentProcessId()) + L".log");
    log_init(log_path);  // the first call of this process

    int progress_calls = 0;
    int later = 0;
    task_pool::post(nullptr, [](void*) { throw std::runtime_error("work boom"); });
    task_pool::post(
        nullptr, [](void*) { std::this_thread::sleep_for(30ms); },
        [](void*) { throw std::runtime_error("completion boom"); },
        [&](void*) {
            // Only the first progress call throws, so later ticks show that a throwing progress
            // callback does not end progress delivery.
            if (++progress_calls == 1)
                throw std::runtime_error("progress boom");
        });
    task_pool::post(
        nullptr, [](void*) {}, [](void*) { throw 7; });
    task_pool::set_timeout(0, nullptr,
                           [](task_pool::timer*, void*) { throw std::runtime_error("timer boom"); });
    // Work posted after the failures still completes.
    task_pool::post(
        nullptr, [](void*) { std::this_thread::sleep_for(100ms); }, [&](void*) { ++later; });
    // later is the completion of work posted after every throwing one. Waiting for it shows
    // delivery goes on past the exceptions.
    ASSERT_TRUE(tick_until([&] { return later == 1; }));

    // The whole log is read as raw bytes and searched for each expected line.
    std::ifstream f(log_path, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (const char* line : {"task work threw: work boom", "task completion threw: completion boom",
                             "task progress threw: progress boom", "task timer threw: timer boom",
                             "task completion threw: unknown exception"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    f.close();
    std::error_code ec;
    std::filesystem::remove(log_path, ec);
}

}  // namespace
