#pragma once
// The calling thread's last Win32 error, read once, and the texts made of it.
// Read it right after the failed call: a conversion or a log line between
// them may overwrite it.

#include <windows.h>

#include <string>
#include <string_view>

#include "foundation/result.h"

namespace utils {

// The system's description of code in UTF-8 followed by the code:
// "Access is denied. (5)"; "error 5" when the system has none.
std::string error_message(DWORD code);

// what + " failed, error " + code in decimal.
std::string failed_text(std::string_view what, DWORD code);

// GetLastError() as it was at construction.
class last_error {
public:
    last_error() noexcept : code_(GetLastError()) {}

    DWORD code() const noexcept { return code_; }

    // failed_text(what, code()).
    std::string failed(std::string_view what) const { return failed_text(what, code_); }

    // A failure with failed(what) for its text and this code.
    result fail(std::string_view what) const { return result::failure(failed(what), code_); }

    // Sets the thread's last error back to this one, for a caller that reads
    // it after work done in between.
    void restore() const noexcept { SetLastError(code_); }

private:
    DWORD code_;
};

// last_error().fail(what): only for a what that is ready before the failed call.
inline result fail_last_error(std::string_view what)
{
    return last_error().fail(what);
}

}  // namespace utils
