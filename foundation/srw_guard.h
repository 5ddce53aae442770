#pragma once
// Holds the system's slim lock for a scope, and waits on condition variables
// with it. Unlike the C++ runtime's mutex and condition variable here (events
// and semaphores), these wait without a wineserver round trip under Wine,
// which matters for locks that change hands at every buffer.

#include <windows.h>

namespace raii {

class srw_guard {
public:
    explicit srw_guard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~srw_guard() { ReleaseSRWLockExclusive(&lock_); }
    srw_guard(const srw_guard&) = delete;
    srw_guard& operator=(const srw_guard&) = delete;

    // For a stretch of work without the lock inside the scope.
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    void lock() { AcquireSRWLockExclusive(&lock_); }

    // One wait of at most ms (INFINITE: until woken); the lock is held again
    // when it returns, woken or not.
    void sleep(CONDITION_VARIABLE& cv, DWORD ms) { SleepConditionVariableSRW(&cv, &lock_, ms, 0); }

    // Waits until ready() holds; only for waits that a stop flag among the
    // predicate's terms is sure to end.
    template <class Pred>
    void wait(CONDITION_VARIABLE& cv, Pred ready)
    {
        while (!ready())
            sleep(cv, INFINITE);
    }

private:
    SRWLOCK& lock_;
};

}  // namespace raii
