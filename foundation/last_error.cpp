/*
 * Turns a Win32 error code into text: error_message asks the system for its description and
 * appends the code, while failed_text only names the failing step and the code.
 */
#include "foundation/last_error.h"

#include "foundation/str_util.h"
#include "foundation/win_handle.h"

namespace utils {

std::string error_message(DWORD code)
{
    raii::unique_local_ptr<wchar_t> buffer;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
    // trim drops the line break the system text may end with; a failed lookup or an all-blank text
    // falls back to the bare code.
    const std::string text =
        n != 0 && buffer ? str_util::trim(str_util::from_wide(std::wstring(buffer.get(), n))) : "";
    if (text.empty())
        return "error " + std::to_string(code);
    return text + " (" + std::to_string(code) + ")";
}

std::string failed_text(std::string_view what, DWORD code)
{
    std::string text(what);
    text += " failed, error ";
    text += std::to_string(code);
    return text;
}

}  // namespace utils
