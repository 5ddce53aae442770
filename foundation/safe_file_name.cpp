/*
 * Cleans one file name in a single pass over its UTF-16 units, then trims, cuts to length and
 * guards against device names. The helpers each test or fix one unit or one stem. safe_file_name
 * applies them in an order where each later step cleans up what an earlier one may leave, such as
 * a trailing dot exposed by the cut or a device stem revealed once junk is gone.
 */
#include "foundation/safe_file_name.h"

#include <array>
#include <string_view>

namespace utils {

namespace {

bool is_reserved(wchar_t c)
{
    // Control characters below 0x20 and the characters Windows forbids in names all become "_" in
    // the caller.
    return c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos;
}

bool is_trailing_junk(wchar_t c)
{
    return c == L'.' || c == L' ';
}

wchar_t ascii_upper(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Windows opens these as devices whatever extension follows them.
bool is_device_name(std::wstring_view stem)
{
    while (!stem.empty() && stem.back() == L' ')
        stem.remove_suffix(1);
    std::wstring upper;
    for (wchar_t c : stem)
        upper += ascii_upper(c);
    static constexpr std::array<std::wstring_view, 6> plain = {L"CON", L"PRN",    L"AUX",
                                                               L"NUL", L"CONIN$", L"CONOUT$"};
    for (auto d : plain) {
        if (upper == d)
            return true;
    }
    if (upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT"))) {
        const wchar_t n = upper[3];
        // Superscript one to three count as digits too, so "COM" followed by superscript one is a
        // device just like COM1.
        return (n >= L'0' && n <= L'9') || n == L'\u00b9' || n == L'\u00b2' || n == L'\u00b3';
    }
    return false;
}

void trim_trailing(std::wstring& s)
{
    while (!s.empty() && is_trailing_junk(s.back()))
        s.pop_back();
}

}  // namespace

std::wstring safe_file_name(const std::wstring& name, std::size_t max_len)
{
    std::wstring out;
    out.reserve(name.size());
    for (wchar_t c : name) {
        if (is_reserved(c))
            c = L'_';
        // A dot right after a kept dot is skipped, so "a...b" becomes "a.b".
        if (c == L'.' && !out.empty() && out.back() == L'.')
            continue;
        if (c == L' ' && out.empty())
            continue;
        out += c;
    }
    trim_trailing(out);

    if (out.size() > max_len) {
        // A cut can end on a dot or space, so trimming runs again: "ab. c" cut to 3 gives "ab."
        // and then "ab".
        out.resize(max_len);
        // Do not leave half of a surrogate pair.
        if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF)
            out.pop_back();
        trim_trailing(out);
    }

    // Nothing but dots (".", "..") names no file.
    if (out.find_first_not_of(L'.') == std::wstring::npos)
        return {};

    // Only the stem before the first dot is tested, so "nul.txt" gets the prefix as "NUL" does;
    // with no dot, find gives npos and substr takes the whole name.
    if (is_device_name(std::wstring_view(out).substr(0, out.find(L'.'))))
        out.insert(out.begin(), L'_');
    return out;
}

}  // namespace utils
