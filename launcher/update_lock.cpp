/*
 * Turns an install folder into a fixed mutex name and wraps that named mutex as a movable lock.
 * folder_key normalises the path, and update_lock_name hashes the result into the name. acquire
 * creates the mutex, waits for it, and records how the wait ended and which thread took it.
 * release checks that thread before it gives the mutex back.
 */
#include "launcher/update_lock.h"

#include <algorithm>
#include <utility>

#include "foundation/log.h"
#include "foundation/md5.h"
#include "foundation/str_util.h"

namespace shell {

namespace {

// A path function's result: the text it wrote, or in when it failed.
template <class Fn>
std::wstring path_call(const std::wstring& in, Fn fn)
{
    // A first call with no buffer returns the size needed, NUL included. If either call fails, or
    // the second one reports a size that no longer fits, the input comes back unchanged.
    const DWORD need = fn(in.c_str(), nullptr, 0);
    if (need == 0)
        return in;
    std::wstring out(need, L'\0');
    const DWORD n = fn(in.c_str(), out.data(), need);
    if (n == 0 || n >= need)
        return in;
    out.resize(n);
    return out;
}

// The folder as one text for all the ways of writing it.
std::wstring folder_key(const std::filesystem::path& exe_dir)
{
    std::wstring p = exe_dir.wstring();
    std::replace(p.begin(), p.end(), L'/', L'\\');
    p = path_call(p, [](const wchar_t* in, wchar_t* out, DWORD size) {
        return GetFullPathNameW(in, size, out, nullptr);
    });
    p = path_call(
        p, [](const wchar_t* in, wchar_t* out, DWORD size) { return GetLongPathNameW(in, out, size); });
    while (p.size() > 3 && p.back() == L'\\')
        p.pop_back();
    if (!p.empty())
        CharLowerBuffW(p.data(), static_cast<DWORD>(p.size()));
    return p;
}

}  // namespace

std::wstring update_lock_name(const std::filesystem::path& exe_dir)
{
    utils::md5 digest;
    digest.update(str_util::from_wide(folder_key(exe_dir)));
    // The hash gives a fixed-length name without backslashes, which a mutex name may use only for
    // a namespace prefix.
    return L"ruzevod-update-" + str_util::to_wide(digest.hexdigest());
}

// The source is left as taken::no with no handle, so its destructor releases nothing.
update_lock::update_lock(update_lock&& other) noexcept
    : mutex_(std::move(other.mutex_)),
      thread_(std::exchange(other.thread_, 0)),
      how_(std::exchange(other.how_, taken::no))
{
}

update_lock& update_lock::operator=(update_lock&& other) noexcept
{
    if (this != &other) {
        release();
        mutex_ = std::move(other.mutex_);
        thread_ = std::exchange(other.thread_, 0);
        how_ = std::exchange(other.how_, taken::no);
    }
    return *this;
}

update_lock update_lock::acquire(const std::filesystem::path& exe_dir, unsigned wait_ms)
{
    update_lock lock;
    lock.mutex_.reset(CreateMutexW(nullptr, FALSE, update_lock_name(exe_dir).c_str()));
    if (!lock.mutex_) {
        lock.how_ = taken::failed;
        return lock;
    }
    switch (WaitForSingleObject(lock.mutex_.get(), wait_ms)) {
        case WAIT_OBJECT_0:
            lock.how_ = taken::held;
            break;
        case WAIT_ABANDONED:
            lock.how_ = taken::abandoned;
            break;
        case WAIT_TIMEOUT:
            lock.how_ = taken::busy;
            break;
        default:
            lock.how_ = taken::failed;
            break;
    }
    if (lock.held())
        lock.thread_ = GetCurrentThreadId();
    else
        lock.mutex_.reset();
    return lock;
}

void update_lock::release() noexcept
{
    if (held()) {
        if (thread_ != GetCurrentThreadId())
            log_printf("the update lock was let go on thread %lu, not on its owner %lu",
                       static_cast<unsigned long>(GetCurrentThreadId()), static_cast<unsigned long>(thread_));
        else if (!ReleaseMutex(mutex_.get()))
            log_printf("releasing the update lock failed, lasterror:%lu", GetLastError());
    }
    // The handle is closed and the state reset in every case, so a second call and the destructor
    // do nothing.
    mutex_.reset();
    thread_ = 0;
    how_ = taken::no;
}

}  // namespace shell
