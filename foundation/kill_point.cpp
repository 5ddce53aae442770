/*
 * Keeps one process-wide armed point: a name, the arrival number that triggers it, a count of
 * arrivals and an optional callback. arm stores these under a mutex and sets an atomic flag.
 * reached returns after a single load of that flag while nothing is armed. Otherwise it counts
 * matching arrivals under the lock and, on the armed one, disarms and either calls the callback or
 * logs and terminates the process.
 */
#include "foundation/kill_point.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "foundation/log.h"
#include "foundation/str_util.h"

namespace kill_point {

namespace {

struct state {
    std::mutex lock;
    std::string name;
    int nth = 0;
    int arrivals = 0;
    std::function<void(const std::string&)> on_hit;
};

// A function-local static is constructed on first use, so arm or reached can run before other
// globals are set up.
state& armed_state()
{
    static state s;
    return s;
}

std::atomic<bool> is_armed{false};

}  // namespace

void arm_from_environment(std::function<void(const std::string& point)> on_hit)
{
    const wchar_t* var = L"RUZEVOD_KILL_AT";
    wchar_t buf[256];
    const DWORD n = GetEnvironmentVariableW(var, buf, static_cast<DWORD>(std::size(buf)));
    // A missing variable returns 0. A value too long for the buffer returns the size it needs,
    // which is at least 256, so values of 256 characters or more are ignored.
    if (n == 0 || n >= std::size(buf))
        return;
    SetEnvironmentVariableW(var, nullptr);
    std::string spec = str_util::from_wide(std::wstring(buf, n));
    int nth = 1;
    // The last '#' splits the count from the name: "save:a.ini#2" arms "save:a.ini" at arrival 2.
    // A count that is not a number gives 0 and arms nothing.
    if (const auto hash = spec.rfind('#'); hash != std::string::npos) {
        nth = std::atoi(spec.c_str() + hash + 1);
        spec.resize(hash);
    }
    if (nth > 0)
        arm(spec, nth, std::move(on_hit));
}

void arm(const std::string& name, int nth, std::function<void(const std::string& point)> on_hit)
{
    auto& s = armed_state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.name = name;
    s.nth = nth;
    s.arrivals = 0;
    s.on_hit = std::move(on_hit);
    // The values are stored even when they disarm; the flag is true only for a non-empty name and
    // a positive count.
    is_armed.store(!name.empty() && nth > 0);
}

bool armed()
{
    return is_armed.load();
}

void reached(const std::string& name)
{
    if (!is_armed.load())
        return;
    std::function<void(const std::string&)> on_hit;
    {
        auto& s = armed_state();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.name != "*" && s.name != name)
            return;
        // Only arrivals at matching points are counted; with "*", every point counts.
        if (++s.arrivals != s.nth)
            return;
        // The point is disarmed before anything is done, so it fires only once.
        is_armed.store(false);
        // The callback is copied and called after the lock is released, so it can throw or call
        // arm without deadlocking.
        on_hit = s.on_hit;
    }
    if (on_hit) {
        on_hit(name);
        return;
    }
    log_printf("kill point %s reached", name.c_str());
    // TerminateProcess skips all clean-up; ExitProcess runs only if that call returns.
    TerminateProcess(GetCurrentProcess(), exit_code);
    ExitProcess(exit_code);
}

}  // namespace kill_point
