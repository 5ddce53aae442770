#pragma once
// Ticks the calling thread's task pool until pred holds or the time is up.

#include "foundation/task_pool.h"

#include <chrono>
#include <thread>

namespace net_test {

template <typename Pred>
bool tick_until(Pred pred, int seconds = 30)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        task_pool::tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace net_test
