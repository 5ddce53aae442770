// Case by the system's own table, the one file names and registry keys use.
#include "foundation/same_name.h"

#include <windows.h>

#include <climits>

namespace utils {

bool same_name(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    if (a.empty())
        return true;
    if (a.size() > static_cast<std::size_t>(INT_MAX))
        return a == b;
    const int n = static_cast<int>(a.size());
    return CompareStringOrdinal(a.data(), n, b.data(), n, TRUE) == CSTR_EQUAL;
}

std::wstring upper_name(std::wstring_view name)
{
    std::wstring out(name);
    if (out.empty() || out.size() > static_cast<std::size_t>(INT_MAX))
        return out;
    // Without LCMAP_LINGUISTIC_CASING the mapping is the file system's, one
    // unit for one, as CompareStringOrdinal compares.
    const int n = static_cast<int>(out.size());
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), n, out.data(), n, nullptr, nullptr,
                      0) != n)
        out.assign(name);
    return out;
}

}  // namespace utils
