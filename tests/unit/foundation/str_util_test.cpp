#include "foundation/str_util.h"

#include <gtest/gtest.h>

#include <chrono>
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
    for (const row& r : rows)
        EXPECT_EQ(str_util::split(r.text, r.sep), r.pieces) << "'" << r.text << "' at '" << r.sep << "'";
}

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

    map m = str_util::split_to_map("a=1", "&", "=");
    EXPECT_EQ(str_util::map_get_or(m, "a", "def"), "1");
    std::string fallback = str_util::map_get_or(m, "b", "def"s);  // a temporary default is copied
    EXPECT_EQ(fallback, "def");
}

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
    for (int c = 1; c < 256; ++c) {
        every_byte += static_cast<char>(c);
        expected += (c >= '\t' && c <= '\r') ? ' ' : static_cast<char>(c);
    }
    EXPECT_EQ(str_util::url_decode(str_util::url_encode(every_byte)), expected);
}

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
    EXPECT_EQ(str_util::to_query_url(kinds), "?B=-7&d=3.14159&h=1.5&i64=1234567890123&obj=");

    EXPECT_EQ(str_util::to_query_url(str_util::query_value("not an object")), "");
    EXPECT_EQ(str_util::to_query_url(str_util::query_value()), "");
}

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
    ASSERT_EQ(now.size(), 13u) << now;
    EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos) << now;
    EXPECT_GE(std::stoll(now), before);
    EXPECT_LE(std::stoll(now), after);
}

}  // namespace
