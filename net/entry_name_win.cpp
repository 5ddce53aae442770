// Names in a code page, by the system's converter.
#include "net/entry_name.h"

#include <windows.h>

#include <climits>

namespace zip {

std::optional<std::wstring> decode_code_page(std::string_view text, unsigned code_page)
{
    if (text.empty())
        return std::wstring();
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    const int len = static_cast<int>(text.size());
    DWORD flags = MB_ERR_INVALID_CHARS;
    int n = MultiByteToWideChar(code_page, flags, text.data(), len, nullptr, 0);
    if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;  // a page that takes no flags (none of the ANSI pages)
        n = MultiByteToWideChar(code_page, flags, text.data(), len, nullptr, 0);
    }
    if (n <= 0)
        return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(code_page, flags, text.data(), len, out.data(), n) != n)
        return std::nullopt;
    return out;
}

}  // namespace zip
