#pragma once
// Names compared as Windows compares file names and registry key names:
// ordinal, one UTF-16 unit against one, ignoring the case of every letter
// (not only of ASCII letters, as the C runtime's default locale would).

#include <string>
#include <string_view>

namespace utils {

bool same_name(std::wstring_view a, std::wstring_view b);

// name with every letter in its upper case, by the same rule: two names are
// the same name exactly when their upper_name are equal.
std::wstring upper_name(std::wstring_view name);

}  // namespace utils
