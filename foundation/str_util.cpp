/*
 * Implements the str_util helpers that need no system converter: trimming, ASCII case-insensitive
 * comparison, hex, splitting, query-string building, and URL encoding and decoding. Private
 * helpers give byte classes and digit values. split feeds split_to_map, and to_query_url walks a
 * query_value tree only one level deep. Every function is stateless and takes bytes as given, with
 * no locale involved except snprintf's decimal separator, which real_text undoes.
 */
#include "foundation/str_util.h"

#include <chrono>
#include <cstdio>

namespace str_util {
namespace {

// A number as a default-formatted stream writes it ("%g", 6 digits), with a
// point for the decimal separator whatever the C locale.
std::string real_text(double v)
{
    char buf[64];
    // %g keeps six significant digits: 1234567.0 gives "1.23457e+06", and 0.5 gives "0.5".
    std::snprintf(buf, sizeof buf, "%g", v);
    std::string text(buf);
    // %g writes no digit grouping, so a comma here can only be the locale's decimal separator.
    for (char& c : text)
        if (c == ',')
            c = '.';
    return text;
}

bool is_ascii_alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <typename Char>
Char fold_ascii(Char c) noexcept
{
    // Only A to Z fold, so non-ASCII units such as UTF-8 lead bytes must match exactly.
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
bool iequals_ascii(std::basic_string_view<Char> a, std::basic_string_view<Char> b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_ascii(a[i]) != fold_ascii(b[i]))
            return false;
    return true;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string trim(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool iequals(std::string_view a, std::string_view b) noexcept
{
    return iequals_ascii(a, b);
}

bool iequals(std::wstring_view a, std::wstring_view b) noexcept
{
    return iequals_ascii(a, b);
}

std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // High nibble first: byte 0x3F gives "3f".
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

std::string hex(const void* data, std::size_t size)
{
    return hex(std::string_view(static_cast<const char*>(data), size));
}

std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    // An empty separator yields one-byte pieces, so a UTF-8 character is split into its separate
    // bytes.
    if (separator.empty()) {
        for (char c : text)
            pieces.emplace_back(1, c);
        return pieces;
    }
    std::size_t start = 0;
    for (;;) {
        // The search resumes after the whole separator, so matches never overlap: "aaa" split by
        // "aa" gives "" and "a".
        std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::map<std::string, std::string> split_to_map(const std::string& text, const std::string& item_sep,
                                                const std::string& kv_sep)
{
    std::map<std::string, std::string> out;
    for (const std::string& piece : split(text, item_sep)) {
        std::size_t at = piece.find(kv_sep);
        // Pieces without kv_sep are skipped, and emplace keeps the value already stored for a
        // repeated key: "a=1&a=2" maps a to "1".
        if (at == std::string::npos)
            continue;
        // Callers pass a one-character separator; the value starts right after it.
        out.emplace(piece.substr(0, at), piece.substr(at + 1));
    }
    return out;
}

std::string map_get_or(const std::map<std::string, std::string>& map, const std::string& key,
                       const std::string& def)
{
    auto it = map.find(key);
    return it == map.end() ? def : it->second;
}

std::string to_query_url(const query_value& root)
{
    if (root.type != query_value::object)
        return {};
    std::string base;
    std::string query;
    bool first = true;
    for (const auto& [key, child] : root.children) {
        // The base key's string becomes the prefix and writes no pair. Because children is a
        // std::map, pairs come out in key order, and a root without the base key gives a result
        // that starts with "?".
        if (key == query_base_key) {
            base = child.string_value;
            continue;
        }
        // first tracks whether any pair has been written yet, so the base key never leaves a stray
        // "&", wherever it sorts.
        if (!first)
            query += '&';
        first = false;
        query += key;
        query += '=';
        switch (child.type) {
            case query_value::integer:
                query += std::to_string(child.int_value);
                break;
            case query_value::integer64:
                query += std::to_string(child.int64_value);
                break;
            case query_value::real:
                query += real_text(child.double_value);
                break;
            case query_value::text:
                query += child.string_value;
                break;
            default:
                break;  // an object child writes nothing after "="
        }
    }
    return base + "?" + query;
}

std::string url_encode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Encoding stops at the first NUL byte, so "a\0b" gives "a".
        if (c == 0)
            break;
        if (is_ascii_alnum(c)) {
            // Each byte of a UTF-8 sequence is encoded on its own: "é" (C3 A9) gives "%C3%A9", and
            // "-" gives "%2D".
            out += ch;
        } else if (is_space(ch)) {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

std::string url_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // Two hex digits make one byte, so "%00" puts a NUL byte into the result.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;  // also a "%" without two hex digits after it
        }
    }
    return out;
}

std::string now_ms_string()
{
    // system_clock rather than a steady clock, so the value is wall time since the epoch and can
    // jump when the system time is set.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::to_string(static_cast<long long>(ms.count()));
}

}  // namespace str_util
