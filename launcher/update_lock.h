#pragma once
// The update lock of an install folder: a named mutex that one launcher holds
// while it changes the folder's build (from the staging of a new package to
// the end of its swap) or repairs what a killed update left. Launchers of the
// folder share it whatever name they run under; other folders never do. A
// mutex belongs to the thread that took it: one lock is taken and let go on
// the same thread (the UI thread).

#include <windows.h>

#include <filesystem>
#include <string>

#include "foundation/win_handle.h"

namespace shell {

// How long a launcher waits for the lock before it leaves a recovery or an
// update to the launcher that holds it.
inline constexpr unsigned update_lock_wait_ms = 2000;

// The mutex name for exe_dir; spellings of one folder that differ in case, in
// short names or in a trailing separator give the same name.
std::wstring update_lock_name(const std::filesystem::path& exe_dir);

class update_lock {
public:
    enum class taken {
        no,         // not asked for, or let go
        held,       // free within the wait
        abandoned,  // its holder ended without letting go (killed): held now
        busy,       // another holder kept it past the wait
        failed,     // the mutex could not be made
    };

    update_lock() noexcept = default;
    update_lock(update_lock&& other) noexcept;
    update_lock& operator=(update_lock&& other) noexcept;
    ~update_lock() { release(); }

    // Waits at most wait_ms for the lock of exe_dir.
    static update_lock acquire(const std::filesystem::path& exe_dir, unsigned wait_ms);

    bool held() const noexcept { return how_ == taken::held || how_ == taken::abandoned; }
    taken how() const noexcept { return how_; }

    // Lets the lock go; nothing when it is not held. On a thread other than
    // the one that took it the mutex cannot be released: that is logged, and
    // the mutex stays with its thread until that thread ends.
    void release() noexcept;

private:
    raii::unique_handle mutex_;
    DWORD thread_ = 0;
    taken how_ = taken::no;
};

}  // namespace shell
