/*
 * Table-driven tests that fix the exact byte-level results of the str_util helpers. They cover
 * splitting into pieces and into key/value maps, URL encoding and decoding, query URL building
 * from a query_value, wide conversion, trimming, ASCII-only case folding, hex output,
 * path-to-UTF-8 and a millisecond timestamp. Each row pairs an input with the exact expected
 * output, and the failure message echoes the input so the broken row can be found. The tests share
 * no state and may run in any order.
 */
#include "foundation/str_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

TEST(str_util_split, pieces)
{
    struct row {
        std::string text, sep;
        std::vector<std::string> pieces;
    };
    // Empty pieces are kept wherever two separators meet or a separator sits at either end, but an
    // empty text gives no pieces at all. Matches are taken left to right without overlap:
    // "a::b:::c" at "::" cuts after "a" and after "b", which leaves ":c".
    const row rows[] = {
        {"a,,b,", ",", {"a", "", "b", ""}},
        {",a", ",", {"", "a"}},
        {",", ",", {"", ""}},
        {"", ",", {}},
        {"abc", "x", {"abc"}},
        {"a::b:::c", "::", {"a", "b", ":c"}},
        {"abab", "ab", {"", "", ""}},
        {"abc", "", {"a", "b", "c"}},  // every byte a piece, and it ends
        {"", "", {}},
        {"\xe4\xb8\xad", "", {"\xe4", "\xb8", "\xad"}},
    };
    // Single quotes in the message make empty texts and separators, and edge whitespace, visible
    // in a failure.
    for (const row& r : rows)
        EXPECT_EQ(str_util::split(r.text, r.sep), r.pieces) << "'" << r.text << "' at '" << r.sep << "'";
}

// These maps show four rules. A later duplicate key never overwrites the first. A pair with no "="
// is dropped. Only the first "=" divides key from value, so "a=b=c" gives the value "b=c". Percent
// sequences are stored undecoded.
TEST(str_util_split_to_map, first_key_wins_and_nothing_is_decoded)
{
    using map = std::map<std::string, std::string>;
    struct row {
        std::string text;
        map expected;
    };
    const row rows[] = {
        {"token=abc&org_cmd=x%20y&token=zzz", {{"token", "abc"}, {"org_cmd", "x%20y"}}},
        {"a=b=c&noeq&&=v&k=", {{"a", "b=c"}, {"", "v"}, {"k", ""}}},
        {"", {}},
        {"&&&", {}},
    };
    for (const row& r : rows)
        EXPECT_EQ(str_util::split_to_map(r.text, "&", "="), r.expected) << r.text;

    // map_get_or yields the stored value when the key exists and the given default when it does
    // not.
    map m = str_util::split_to_map("a=1", "&", "=");
    EXPECT_EQ(str_util::map_get_or(m, "a", "def"), "1");
    std::string fallback = str_util::map_get_or(m, "b", "def"s);  // a temporary default is copied
    EXPECT_EQ(fallback, "def");
}

// Only ASCII letters and digits pass through unchanged. Each of the six whitespace bytes becomes
// "+". Every other byte, including "-_.~" and bytes of 0x7F and above, becomes "%" and two
// upper-case hex digits.
TEST(str_util_url, encode)
{
    struct row {
        std::string in, out;
    };
    const row rows[] = {
        {"aZ09", "aZ09"},
        {" ", "+"},
        {"\t\r\n\v\f", "+++++"},
        {"-_.~", "%2D%5F%2E%7E"},
        {"\xe4", "%E4"},
        {"\x7f\x80\xff", "%7F%80%FF"},
        {"a b&c=d", "a+b%26c%3Dd"},
        {"ab\0cd"s, "ab"},  // stops at the first NUL
        {"", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(str_util::url_encode(r.in), r.out) << r.in;
}

// "+" decodes to a space, and hex digits of either case are accepted. A "%" not followed by two
// hex digits is copied as it stands, so a cut-off escape at the end survives: "%%41" keeps the
// first "%" and decodes "%41" to "A". "%00x" yields a real NUL, which is why that row uses the s
// literal.
TEST(str_util_url, decode_including_bounds)
{
    struct row {
        std::string in, out;
    };
    const row rows[] = {
        {"%E4%B8%AD", "\xe4\xb8\xad"},
        {"a+b", "a b"},
        {"%2f%2F", "//"},
        {"%e4%b8%ad", "\xe4\xb8\xad"},
        {"%41%4a%4A", "AJJ"},
        {"%", "%"},
        {"%4", "%4"},
        {"a%", "a%"},
        {"ab%4", "ab%4"},
        {"%%41", "%A"},
        {"%zz", "%zz"},
        {"%4g1", "%4g1"},
        {"%00x", "\0x"s},
        {"plain", "plain"},
        {"", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(str_util::url_decode(r.in), r.out) << r.in;

    // Every byte survives a round trip, except whitespace, which comes back as a space.
    std::string every_byte, expected;
    // The loop starts at 1 because url_encode stops at the first NUL. Bytes 9 through 13 all
    // encode to "+", so they decode to a space, as the expected string records.
    for (int c = 1; c < 256; ++c) {
        every_byte += static_cast<char>(c);
        expected += (c >= '\t' && c <= '\r') ? ' ' : static_cast<char>(c);
    }
    EXPECT_EQ(str_util::url_decode(str_util::url_encode(every_byte)), expected);
}

// Keys come out in byte order after the query_base_key entry, which becomes the text before "?".
// Values are not URL-encoded ("x y" stays), so this helper does not escape for transport.
TEST(str_util_query, to_query_url)
{
    str_util::query_value root;
    root[str_util::query_base_key] = "https://g.example/play";
    root["b"] = "x y";
    root["a"] = 1;
    EXPECT_EQ(str_util::to_query_url(root), "https://g.example/play?a=1&b=x y");

    str_util::query_value only_base;
    only_base[str_util::query_base_key] = "https://g.example/";
    EXPECT_EQ(str_util::to_query_url(only_base), "https://g.example/?");

    str_util::query_value kinds;
    kinds["i64"] = std::int64_t{1234567890123};
    kinds["d"] = 3.14159265;
    kinds["h"] = 1.5;
    kinds["obj"]["inner"] = 2;
    kinds["B"] = -7;  // upper case sorts first
    // The expected text shows a nested object rendered as an empty value, and doubles printed to
    // six significant digits: 3.14159265 becomes 3.14159, and 1.5 stays 1.5.
    EXPECT_EQ(str_util::to_query_url(kinds), "?B=-7&d=3.14159&h=1.5&i64=1234567890123&obj=");

    // A root that is not an object, or a default-constructed one, gives an empty string rather
    // than a lone "?".
    EXPECT_EQ(str_util::to_query_url(str_util::query_value("not an object")), "");
    EXPECT_EQ(str_util::to_query_url(str_util::query_value()), "");
}

// UTF-8 is the default encoding. A character outside the 16-bit range becomes four UTF-8 bytes
// from its surrogate pair. Conversion stops at an embedded NUL, and the second argument selects
// another code page.
TEST(str_util_wide, conversions)
{
    EXPECT_EQ(str_util::to_wide("\xe4\xb8\xad\xe6\x96\x87 ok"), L"\u4e2d\u6587 ok");
    EXPECT_EQ(str_util::from_wide(L"\u4e2d\u6587 ok"), "\xe4\xb8\xad\xe6\x96\x87 ok");
    EXPECT_EQ(str_util::from_wide(L"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(str_util::to_wide(""), L"");
    EXPECT_EQ(str_util::from_wide(L""), "");
    EXPECT_EQ(str_util::to_wide("ab\0cd"s), L"ab");
    EXPECT_EQ(str_util::from_wide(L"\u4e2d", 936), "\xd6\xd0");
    EXPECT_EQ(str_util::to_wide("\xd6\xd0", 936), L"\u4e2d");
}

// trim removes only ASCII whitespace from both ends. Interior spaces, NUL bytes and multi-byte
// sequences are kept.
TEST(str_util_text, trim_and_is_space)
{
    struct row {
        std::string in, out;
    };
    const row rows[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\r\nvalue\r\n", "value"},
        {"x", "x"},
        {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII whitespace
        {"\0a\0"s, "\0a\0"s},
        {" \xe4\xb8\xad ", "\xe4\xb8\xad"},
    };
    for (const row& r : rows)
        EXPECT_EQ(str_util::trim(r.in), r.out) << "'" << r.in << "'";

    // Scanning every byte value shows that is_space accepts exactly tab through carriage return,
    // plus space.
    std::string spaces;
    for (int c = 0; c < 256; ++c)
        if (str_util::is_space(static_cast<char>(c)))
            spaces += static_cast<char>(c);
    EXPECT_EQ(spaces, "\t\n\v\f\r ");
}

TEST(str_util_text, iequals_folds_ascii_only)
{
    struct row {
        std::string a, b;
        bool equal;
    };
    const row rows[] = {
        {"", "", true},
        {"Content-Length", "content-length", true},
        {"CHUNKED", "chunked", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"", "a", false},
        {"@[`{", "`{@[", false},          // the bytes around the letters do not fold
        {"\xc3\x84", "\xc3\xa4", false},  // UTF-8 letters stay as they are
        {"\xc4", "\xe4", false},
        {"a\0b"s, "A\0B"s, true},
    };
    // Each row is checked in both argument orders, so iequals must be symmetric, including for
    // unequal lengths.
    for (const row& r : rows) {
        EXPECT_EQ(str_util::iequals(r.a, r.b), r.equal) << "'" << r.a << "' '" << r.b << "'";
        EXPECT_EQ(str_util::iequals(r.b, r.a), r.equal) << "'" << r.b << "' '" << r.a << "'";
    }

    // The wide overload folds ASCII letters only. A non-ASCII pair that differs only in case stays
    // unequal, and so does a pair of different lengths.
    EXPECT_TRUE(str_util::iequals(std::wstring_view(L"Launcher.EXE"), std::wstring_view(L"launcher.exe")));
    EXPECT_TRUE(str_util::iequals(std::wstring_view(L""), std::wstring_view(L"")));
    EXPECT_FALSE(str_util::iequals(std::wstring_view(L"\u00c4"), std::wstring_view(L"\u00e4")));
    EXPECT_FALSE(str_util::iequals(std::wstring_view(L"a"), std::wstring_view(L"ab")));
    // A character whose low byte is an ASCII letter is not that letter.
    EXPECT_FALSE(str_util::iequals(std::wstring_view(L"\u0141"), std::wstring_view(L"a")));
    // These two characters have low bytes that differ only in ASCII case, yet they must still
    // compare unequal.
    EXPECT_FALSE(str_util::iequals(std::wstring_view(L"\u0141"), std::wstring_view(L"\u0161")));
}

// Output is lower-case, with exactly two digits per byte, so leading zeros are kept: byte 0 gives
// "00".
TEST(str_util_text, hex)
{
    struct row {
        std::string bytes, text;
    };
    const row rows[] = {
        {"", ""},
        {"\0"s, "00"},
        {"\x0f\xf0", "0ff0"},
        {"\xff\x80\x7f", "ff807f"},
        {"abc", "616263"},  // an odd number of bytes
        {"\xAB\xCD\xEF", "abcdef"},
    };
    for (const row& r : rows)
        EXPECT_EQ(str_util::hex(r.bytes), r.text) << r.text;

    // The pointer-and-length overload must agree with the string overload; a null pointer with
    // length zero gives an empty string.
    const unsigned char digest[] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f};
    EXPECT_EQ(str_util::hex(digest, sizeof digest), "d41d8cd98f");
    EXPECT_EQ(str_util::hex(nullptr, 0), "");
}

// Non-ASCII path text must come back as UTF-8 bytes, and an empty path gives an empty string.
TEST(str_util_text, utf8_of_a_path)
{
    EXPECT_EQ(str_util::utf8(std::filesystem::path(u8"C:\\\u6e38\u620f\\a b.exe")),
              "C:\\\xe6\xb8\xb8\xe6\x88\x8f\\a b.exe");
    EXPECT_EQ(str_util::utf8(std::filesystem::path(u8"\U0001F600")), "\xf0\x9f\x98\x80");
    EXPECT_EQ(str_util::utf8(std::filesystem::path()), "");
#ifdef _WIN32
    // A name Windows can hold but UTF-8 cannot: an unpaired surrogate.
    EXPECT_EQ(str_util::utf8(std::filesystem::path(std::wstring(1, wchar_t(0xD800)))), "\xef\xbf\xbd");
#endif
}

// The string is read between two readings of the system clock in epoch milliseconds, so its value
// must lie between them.
TEST(str_util_time, now_ms_string)
{
    auto ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    long long before = ms();
    std::string now = str_util::now_ms_string();
    long long after = ms();
    // ASSERT stops the test here, so stoll never sees a string of the wrong length.
    ASSERT_EQ(now.size(), 13u) << now;
    EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos) << now;
    EXPECT_GE(std::stoll(now), before);
    EXPECT_LE(std::stoll(now), after);
}

}  // namespace
