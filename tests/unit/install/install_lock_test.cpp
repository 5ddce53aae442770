/*
 * Checks the installer's cross-process lock: one holder at a time per game name, a bounded wait
 * for everyone else, names that differ only in case counting as the same lock, and no lasting hold
 * by a holder that ended without letting go. A second thread plays the other installer, and two
 * manual-reset events order its steps against the main thread.
 */
#include "install/install_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "foundation/str_util.h"
#include "install/install_rules.h"

namespace {

std::string test_name()
{
    // The process id keeps parallel test runs from contending for one lock.
    return "RzUnit_lock_" + std::to_string(GetCurrentProcessId());
}

raii::unique_handle new_event()
{
    // Manual-reset and unsignalled at first, so once set, the signal stays seen by any later wait.
    return raii::unique_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

TEST(InstallLock, BusyWhileAnotherInstallerHoldsItThenFree)
{
    const std::string name = test_name();
    const raii::unique_handle taken = new_event(), done = new_event();
    std::thread holder([&] {
        const shell::install_lock lock(name, 0);
        EXPECT_FALSE(lock.busy());
        SetEvent(taken.get());
        WaitForSingleObject(done.get(), 30000);
    });
    ASSERT_EQ(WaitForSingleObject(taken.get(), 30000), WAIT_OBJECT_0);

    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    const ULONGLONG start = GetTickCount64();
    // The 200 ms wait runs out while the holder still keeps the lock.
    EXPECT_TRUE(shell::install_lock(name, 200).busy());
    EXPECT_TRUE(shell::install_lock(upper, 0).busy()) << "the same folder and entry";
    EXPECT_LT(GetTickCount64() - start, 5000u) << "the wait is bounded";
    EXPECT_FALSE(shell::install_lock(name + "2", 0).busy()) << "another game";

    // Let go while the next one waits: it goes on.
    std::thread release([&] {
        Sleep(200);
        SetEvent(done.get());
    });
    // This wait begins before the release thread signals, so the lock is taken from inside the
    // wait rather than being free on arrival.
    EXPECT_FALSE(shell::install_lock(name, 10000).busy());
    release.join();
    holder.join();
}

TEST(InstallLock, AKilledInstallerLeavesItFree)
{
    const std::string name = test_name() + "_killed";
    // The holder's thread ends without letting go, as a killed process does.
    std::thread([&] {
        // Takes the same named mutex install_lock uses, directly through the Windows API; the
        // thread then ends and its handle closes without ReleaseMutex.
        const raii::unique_handle mutex(
            CreateMutexW(nullptr, FALSE, shell::install_lock_name(str_util::to_wide(name)).c_str()));
        ASSERT_TRUE(mutex);
        ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    }).join();
    EXPECT_FALSE(shell::install_lock(name, 0).busy());
}

}  // namespace
