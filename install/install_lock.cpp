#include "install/install_lock.h"

#include <windows.h>

#include "foundation/str_util.h"
#include "install/install_rules.h"

namespace shell {

install_lock::install_lock(const std::string& install_name, unsigned wait_ms)
    : mutex_(CreateMutexW(nullptr, FALSE, install_lock_name(str_util::to_wide(install_name)).c_str()))
{
    // Without the mutex the installation goes on unguarded, as it did before.
    if (!mutex_)
        return;
    switch (WaitForSingleObject(mutex_.get(), wait_ms)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // its holder ended without letting go
            held_ = true;
            break;
        case WAIT_TIMEOUT:
            busy_ = true;
            break;
        default:  // a failed wait: unguarded, as without the mutex
            break;
    }
}

install_lock::~install_lock()
{
    if (held_)
        ReleaseMutex(mutex_.get());
}

}  // namespace shell
