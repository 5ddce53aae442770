#pragma once
// Stateless helpers for command lines, query strings, URL text, code-page
// conversion and time stamps. Narrow text is UTF-8 unless a code page is named.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace str_util {

// ASCII whitespace: space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool is_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// text without ASCII whitespace at either end.
std::string trim(std::string_view text);

// Equal when only the case of ASCII letters differs; other bytes and
// characters (UTF-8 sequences, non-ASCII letters) must match exactly.
bool iequals(std::string_view a, std::string_view b) noexcept;
bool iequals(std::wstring_view a, std::wstring_view b) noexcept;

// Two lowercase hex digits per byte, in order.
std::string hex(std::string_view bytes);
std::string hex(const void* data, std::size_t size);

// The path as UTF-8 text.
std::string utf8(const std::filesystem::path& p);

// Pieces between occurrences of separator: "a,,b," gives "a", "", "b", "".
// An empty text gives no piece; an empty separator makes every byte a piece.
std::vector<std::string> split(const std::string& text, const std::string& separator);

// "k=v&k2=v2" into pairs: pieces without kv_sep are dropped, the first
// occurrence of a key wins, nothing is decoded.
std::map<std::string, std::string> split_to_map(const std::string& text, const std::string& item_sep,
                                                const std::string& kv_sep);

std::string map_get_or(const std::map<std::string, std::string>& map, const std::string& key,
                       const std::string& def);

// The child key whose string is the base address written before the "?".
inline const std::string query_base_key = "______";

// A tagged value for building query strings.
struct query_value {
    enum kind : std::int32_t { integer = 0, integer64 = 1, real = 2, text = 3, object = 4 };

    std::int32_t type = integer;
    int int_value = 0;
    std::int64_t int64_value = 0;
    double double_value = 0;
    std::string string_value;
    std::map<std::string, query_value> children;

    query_value() = default;
    query_value(int v) : type(integer), int_value(v) {}
    query_value(std::int64_t v) : type(integer64), int64_value(v) {}
    query_value(double v) : type(real), double_value(v) {}
    query_value(std::string v) : type(text), string_value(std::move(v)) {}
    query_value(const char* v) : type(text), string_value(v) {}

    // The named child, created when absent; makes this value an object.
    query_value& operator[](const std::string& key)
    {
        type = object;
        return children[key];
    }
};

// base + "?" + "key=value" pairs in key order joined by "&", values unencoded;
// "" when root is not an object.
std::string to_query_url(const query_value& root);

// ASCII letters and digits stay, whitespace becomes "+", every other byte "%XX".
std::string url_encode(const std::string& text);

// "+" becomes a space and "%XX" (either case) one byte; a "%" without two hex
// digits after it is kept as it is.
std::string url_decode(const std::string& text);

// Conversions up to the first NUL; code page 65001 is UTF-8, 0 the ANSI page.
std::wstring to_wide(const std::string& text, unsigned code_page = 65001);
std::string from_wide(const std::wstring& text, unsigned code_page = 65001);

// Milliseconds since the Unix epoch, in decimal.
std::string now_ms_string();

}  // namespace str_util
