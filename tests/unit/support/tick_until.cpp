/*
 * Lets a test wait on work that completes through the message loop or the task pool. Each round
 * checks the predicate, then pumps pending window messages, runs the optional step, ticks the pool
 * and sleeps one millisecond, until the predicate holds or the limit passes.
 */
#include "tests/unit/support/tick_until.h"

#include <windows.h>

#include <thread>

#include "foundation/task_pool.h"

namespace test_support {

bool tick_until(const std::function<bool()>& pred, std::chrono::milliseconds limit,
                const std::function<void()>& step)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The predicate is checked before the deadline, so a condition that already holds returns
        // true even with a zero limit.
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (step)
            step();
        task_pool::tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace test_support
