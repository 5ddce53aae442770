#pragma once
// Code-page text on a system without Windows' converter (the native build of
// the cores): iconv between the page's character set and wchar_t. Code page
// 65001 is UTF-8, 0 the locale's character set, any other n is "CP<n>".

#include <optional>
#include <string>
#include <string_view>

namespace code_page_posix {

// strict: nullopt at the first byte sequence that is not text of the page;
// otherwise each such sequence becomes U+FFFD, as Windows converts. Nullopt
// when the page is unknown here.
std::optional<std::wstring> to_wide(std::string_view text, unsigned code_page, bool strict);

// Characters the page cannot hold become "?" (U+FFFD for UTF-8).
std::optional<std::string> from_wide(std::wstring_view text, unsigned code_page);

}  // namespace code_page_posix
