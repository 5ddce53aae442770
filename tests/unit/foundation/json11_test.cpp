/*
 * Checks the json11 wrapper end to end. Each row of round_trips is parsed, dumped and compared
 * with the exact expected text, then parsed again to show that the dump reads back as an equal
 * value. Further tests feed malformed, over-deep and commented input to Json::parse and require a
 * null result, a non-empty error and no exception. Others read members through operator[] and the
 * typed accessors, with their empty defaults and clamping. The last builds values from C++
 * containers to check dump, equality, ordering and has_shape, and one test switches the C numeric
 * locale and restores it before asserting.
 */
#include "foundation/json11.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using json11::Json;

namespace {

// One row of the round trip table; both members are NUL-terminated C strings, so a row cannot hold
// a raw NUL byte itself.
struct round_trip_case {
    // JSON text handed to Json::parse.
    const char* in;
    const char* out;
};

// Input text and the exact text json11 writes for it.
const round_trip_case round_trips[] = {
    {"null", "null"},
    {"true", "true"},
    {"false", "false"},
    {"0", "0"},
    {"-0", "0"},
    {"42", "42"},
    {"-7", "-7"},
    {"2147483647", "2147483647"},
    {"-2147483648", "-2147483648"},
    {"2147483648", "2147483648"},    // beyond int: a double, same text
    {"-2147483649", "-2147483649"},  // beyond int: a double, same text
    {"12345678901234567890", "1.2345678901234567e+19"},
    {"1.5", "1.5"},
    {"1.0", "1"},
    {"-0.0", "-0"},
    {"0.1", "0.10000000000000001"},
    {"3.14159", "3.1415899999999999"},
    {"1e2", "100"},
    {"1E-7", "9.9999999999999995e-08"},
    {"1e300", "1.0000000000000001e+300"},
    {"1e20", "1e+20"},
    {R"("")", R"("")"},
    {R"("plain")", R"("plain")"},
    {R"("\b\f\n\r\t\"\\\/")", R"("\b\f\n\r\t\"\\/")"},
    {R"("\u0000\u0001\u001f\u001F")", R"("\u0000\u0001\u001f\u001f")"},
    {R"("\u0041\u00e9\u4e2d")", "\"A\xc3\xa9\xe4\xb8\xad\""},
    {"\"\xe4\xb8\xad\xe6\x96\x87\"", "\"\xe4\xb8\xad\xe6\x96\x87\""},
    {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
    {R"("\u2028x\u2029")", R"("\u2028x\u2029")"},
    {"\"\xe2\x80\xa8\"", R"("\u2028")"},
    {"\"\x7f\"", "\"\x7f\""},
    {"[]", "[]"},
    {"{}", "{}"},
    {" \n\t[ 1 ,2,[3, []] , {} ]\r\n", "[1, 2, [3, []], {}]"},
    {R"({"b":1,"a":[true,null],"c":{"y":"z","x":-1.25}})",
     R"({"a": [true, null], "b": 1, "c": {"x": -1.25, "y": "z"}})"},
    // Keys sort byte-wise: upper case, lower case, then non-ASCII.
    {"{\"\xc3\xa9\":1,\"z\":2,\"Z\":3,\"\":4}", "{\"\": 4, \"Z\": 3, \"z\": 2, \"\xc3\xa9\": 1}"},
    // A repeated key keeps its last value.
    {R"({"a":1,"a":2})", R"({"a": 2})"},
};

TEST(Json, NumbersAreWrittenWithAPointWhateverTheCLocale)
{
    // Several names are tried because locale names differ between C runtimes; the first one
    // setlocale accepts is used.
    const char* comma_locales[] = {"de-DE", "German_Germany.1252", "fr-FR"};
    // Copied into a std::string because the text setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const char* set = nullptr;
    for (const char* name : comma_locales)
        if ((set = std::setlocale(LC_NUMERIC, name)) != nullptr)
            break;
    // Skips rather than passes when no comma locale exists, so a pass always means dump really ran
    // under one.
    if (!set)
        GTEST_SKIP() << "no C locale with a decimal comma here";
    std::string err;
    const std::string text = Json::parse("[1.5, -0.25, 1e-7]", err).dump();
    // Restored right after the only call under test, before any check runs.
    std::setlocale(LC_NUMERIC, before.c_str());
    // A comma anywhere in this text would mean dump used the locale's decimal separator.
    EXPECT_EQ(text, "[1.5, -0.25, 9.9999999999999995e-08]");
}

TEST(Json, ParseAndDumpGiveJson11Text)
{
    for (const auto& c : round_trips) {
        // Pre-filled so the check below proves a successful parse clears err rather than leaving
        // it untouched.
        std::string err = "stale";
        const Json j = Json::parse(c.in, err);
        EXPECT_EQ(err, "") << c.in;
        EXPECT_EQ(j.dump(), c.out) << c.in;
        // The written text reads back to the same value.
        std::string err2;
        // Comparing the reparsed value, not text, catches a dump that is valid JSON but a
        // different value.
        const Json again = Json::parse(j.dump(), err2);
        EXPECT_EQ(err2, "") << c.out;
        EXPECT_EQ(again, j) << c.out;
    }
}

TEST(Json, ParseErrorsNeverThrowAndExplain)
{
    // 200 levels of nesting must parse, and 201 is one past the depth limit and must fail.
    const std::string nested_ok = std::string(200, '[') + std::string(200, ']');
    const std::string nested_deep = std::string(201, '[') + std::string(201, ']');
    // 200000 unclosed brackets must still be rejected with an error and without throwing.
    const std::string nested_huge = std::string(200000, '[');
    // Each entry is malformed for one reason: trailing commas, missing separators, cut literals,
    // leading zeros, trailing text, raw control bytes or bad UTF-8 in strings, a lone surrogate, a
    // comment without COMMENTS, text after an embedded NUL, or too deep nesting.
    const std::string bad[] = {
        "",
        "   ",
        "{",
        "[1,]",
        "[1 2]",
        R"({"a" 1})",
        R"({"a":1,})",
        R"({a:1})",
        "tru",
        "nul",
        "01",
        "1.",
        "-",
        "1 2",
        "{} x",
        R"("abc)",
        "\"a\x01\"",
        "'a'",
        "NaN",
        "Infinity",
        R"("\x")",
        R"("\u12")",
        R"("\ud800")",
        "\"\xff\"",
        "\"\xc3\"",
        "// note\n1",
        std::string("1\0", 2),
        nested_deep,
        nested_huge,
    };
    for (const auto& text : bad) {
        std::string err;
        // Starts non-null so that is_null below proves parse returned a fresh null value.
        Json j = Json(1);
        // Messages are cut to 40 bytes to keep the 200000-byte input out of the failure output.
        EXPECT_NO_THROW(j = Json::parse(text, err)) << text.substr(0, 40);
        EXPECT_TRUE(j.is_null()) << text.substr(0, 40);
        EXPECT_NE(err, "") << text.substr(0, 40);
    }

    std::string err;
    EXPECT_EQ(Json::parse(nested_ok, err).dump(), nested_ok);
    EXPECT_EQ(err, "");
    // With json11::COMMENTS, both line and block comments are skipped like whitespace.
    EXPECT_EQ(Json::parse(std::string("// note\n[1, /* two */ 2]"), err, json11::COMMENTS).dump(), "[1, 2]");
    EXPECT_EQ(err, "");
    // A null C string yields a null value and an error.
    EXPECT_TRUE(Json::parse(static_cast<const char*>(nullptr), err).is_null());
    EXPECT_NE(err, "");
    // A later success clears the previous error.
    EXPECT_EQ(Json::parse("[1]", err).dump(), "[1]");
    EXPECT_EQ(err, "");
}

TEST(Json, MissingAndWrongTypedMembersReadAsEmpty)
{
    std::string err;
    const Json j = Json::parse(
        R"({"s":"x","n":3,"d":2.75,"b":true,"a":[1,"two"],"o":{"k":"v"},"z":null,"big":1e20,"neg":-1e20})",
        err);
    ASSERT_EQ(err, "");

    // A missing key and a key holding null must behave the same through every accessor and through
    // further indexing.
    for (const char* name : {"missing", "z"}) {
        const Json& m = j[name];
        EXPECT_TRUE(m.is_null()) << name;
        EXPECT_EQ(m.string_value(), "");
        EXPECT_EQ(m.int_value(), 0);
        EXPECT_EQ(m.int64_value(), 0);
        EXPECT_EQ(m.number_value(), 0.0);
        EXPECT_FALSE(m.bool_value());
        EXPECT_TRUE(m.array_items().empty());
        EXPECT_TRUE(m.object_items().empty());
        // Indexing a null by key or by position gives null again, so a chain such as
        // j["missing"]["k"] never fails.
        EXPECT_TRUE(m["k"].is_null());
        EXPECT_TRUE(m[0].is_null());
    }
    // Wrong types.
    EXPECT_EQ(j["s"].int_value(), 0);
    EXPECT_FALSE(j["s"].bool_value());
    // Indexing a string by position does not reach into its characters.
    EXPECT_TRUE(j["s"][0].is_null());
    EXPECT_EQ(j["n"].string_value(), "");
    EXPECT_TRUE(j["n"]["x"].is_null());
    EXPECT_FALSE(j["n"].bool_value());
    EXPECT_EQ(j["b"].int_value(), 0);
    EXPECT_EQ(j["b"].string_value(), "");
    EXPECT_TRUE(j["a"]["k"].is_null());
    EXPECT_TRUE(j["o"][0].is_null());
    // Index 2 is one past the end of a two-item array.
    EXPECT_TRUE(j["a"][2].is_null());
    EXPECT_EQ(j["a"][1].int_value(), 0);
    // Right types, including conversions between numbers.
    EXPECT_EQ(j["s"].string_value(), "x");
    EXPECT_EQ(j["n"].int_value(), 3);
    EXPECT_EQ(j["n"].number_value(), 3.0);
    // 2.75 truncates toward zero, giving 2.
    EXPECT_EQ(j["d"].int_value(), 2);
    EXPECT_EQ(j["d"].number_value(), 2.75);
    EXPECT_TRUE(j["b"].bool_value());
    EXPECT_EQ(j["a"][1].string_value(), "two");
    EXPECT_EQ(j["o"]["k"].string_value(), "v");
    EXPECT_EQ(j["a"].array_items().size(), 2u);
    // The count is nine keys, including "z", whose value is null.
    EXPECT_EQ(j.object_items().size(), 9u);
    // Out-of-range numbers clamp instead of wrapping.
    EXPECT_EQ(j["big"].int_value(), INT_MAX);
    EXPECT_EQ(j["neg"].int_value(), INT_MIN);
    // int64_value clamps the same way, at the long long limit.
    EXPECT_EQ(j["big"].int64_value(), std::numeric_limits<long long>::max());
    // 2^32 does not fit an int, yet int64_value returns it exactly.
    EXPECT_EQ(Json::parse("4294967296", err).int64_value(), 4294967296LL);
    // A value built from 2^40 (1099511627776) still clamps to INT_MAX when read as an int.
    EXPECT_EQ(Json(1LL << 40).int_value(), INT_MAX);
    // NaN reads as 0 rather than as either limit.
    EXPECT_EQ(Json(std::nan("")).int_value(), 0);

    // References from operator[] stay valid while any copy of the tree lives.
    Json owner = j;
    // k points into the tree that owner, and then copy, share.
    const Json& k = owner["o"]["k"];
    Json copy = owner;
    // Once owner lets go, copy alone keeps alive the node that k refers to.
    owner = Json();
    EXPECT_EQ(k.string_value(), "v");
}

TEST(Json, BuiltValuesDumpAndCompare)
{
    // Keys are given out of order, and dump writes them sorted.
    const Json built = Json::object{
        {"k", "v"},
        {"a", Json::array{1, 2.5, true, nullptr, "s", Json::array{}, Json::object{}}},
        {"n", Json(1LL << 40)},
        {"u", 7u},
        {"e", std::string("x\0y", 3)},
        {"inf", std::numeric_limits<double>::infinity()},
        {"nan", std::nan("")},
    };
    EXPECT_EQ(
        built.dump(),
        R"({"a": [1, 2.5, true, null, "s", [], {}], "e": "x\u0000y", "inf": null, "k": "v", "n": 1099511627776, )"
        R"("nan": null, "u": 7})");
    EXPECT_EQ(Json(std::vector<std::string>{"a", "b"}).dump(), R"(["a", "b"])");
    EXPECT_EQ(Json(std::map<std::string, int>{{"y", 2}, {"x", 1}}).dump(), R"({"x": 1, "y": 2})");
    // A null C string builds an empty string, not a null value.
    EXPECT_EQ(Json(static_cast<const char*>(nullptr)).dump(), R"("")");
    EXPECT_EQ(Json(std::string_view("sv")).dump(), R"("sv")");

    std::string err;
    // Numbers compare by value, so a parsed integer equals the double 1.0.
    EXPECT_EQ(Json::parse("1", err), Json(1.0));
    EXPECT_EQ(Json(2), Json(2LL));
    // Values of different types are unequal even when they read the same.
    EXPECT_NE(Json(1), Json(true));
    EXPECT_NE(Json("1"), Json(1));
    EXPECT_EQ(Json(), Json(nullptr));
    // Object equality ignores key order in the text and the difference between 1 and 1.0.
    EXPECT_EQ(Json::parse(R"({"b":[1,{"c":null}],"a":"x"})", err),
              Json::parse(R"({"a":"x","b":[1.0,{"c":null}]})", err));
    EXPECT_NE(Json::parse(R"({"a":"x"})", err), Json::parse(R"({"a":"y"})", err));
    EXPECT_TRUE(Json(1) < Json(2.5));
    // Ordering goes by type first, so null sorts before any number.
    EXPECT_TRUE(Json(nullptr) < Json(0));

    // has_shape checks only the listed keys and their types.
    EXPECT_TRUE(built.has_shape({{"k", Json::STRING}, {"a", Json::ARRAY}}, err));
    // A type mismatch returns false and fills err.
    EXPECT_FALSE(built.has_shape({{"k", Json::NUMBER}}, err));
    EXPECT_NE(err, "");
}

}  // namespace
