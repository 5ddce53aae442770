// The code-page conversions of str_util, by the system's converter.
#include "foundation/str_util.h"

#include <windows.h>

namespace str_util {

std::wstring to_wide(const std::string& text, unsigned code_page)
{
    // With length -1, the count includes the closing NUL and conversion stops at the first NUL. An
    // n of 1 means empty text, and 0 means the conversion failed; both return an empty result.
    int n = MultiByteToWideChar(code_page, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    n = MultiByteToWideChar(code_page, 0, text.c_str(), -1, out.data(), n);
    // The second call writes the NUL too, so n - 1 units are text; a failure at this point gives
    // an empty string.
    out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return out;
}

std::string from_wide(const std::wstring& text, unsigned code_page)
{
    int n = WideCharToMultiByte(code_page, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    n = WideCharToMultiByte(code_page, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return out;
}

std::string utf8(const std::filesystem::path& p)
{
    // Never throws: an unpaired surrogate becomes U+FFFD.
    return from_wide(p.wstring());
}

}  // namespace str_util
