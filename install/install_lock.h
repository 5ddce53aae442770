#pragma once
// The lock of one install name in the user's session. The folder choice, the
// copies and the registration of an installation run under it, so that two
// installers of one game started together make one installation: the later
// one waits and then finds the earlier one's, as a reinstallation does.

#include <string>

#include "foundation/win_handle.h"

namespace shell {

// Long enough for another installer to choose its folder, copy two
// executables and write the registry on a slow disk.
inline constexpr unsigned install_lock_wait_ms = 30000;

inline constexpr const char* install_busy_text =
    "Another installer of this game is still running! Try again when it has finished.";

class install_lock {
public:
    // Waits at most wait_ms for the lock of install_name (UTF-8). A holder
    // that ended without letting go leaves it free. A mutex belongs to the
    // thread that took it: the lock is let go on the same thread.
    install_lock(const std::string& install_name, unsigned wait_ms);
    ~install_lock();
    install_lock(const install_lock&) = delete;
    install_lock& operator=(const install_lock&) = delete;

    // Another installer of the name kept it past the wait.
    bool busy() const { return busy_; }

private:
    raii::unique_handle mutex_;
    bool held_ = false;
    bool busy_ = false;
};

}  // namespace shell
