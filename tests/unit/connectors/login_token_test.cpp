/*
 * Tests the login-token helpers. apply_reply reads a query-style reply body and finds the
 * plat_params value. It percent-decodes that value, turning + into a space, and parses it as a
 * JSON object. It then sets from_zytoken_login to true and returns an empty string. Otherwise it
 * returns an error text: params are left as they were when no value is found, and set to null when
 * the value is bad JSON or not an object. request_url and main_page_url build addresses by plain
 * concatenation, and game_url percent-encodes the dumped params.
 */
#include "connectors/login_token.h"

#include <gtest/gtest.h>

namespace {

// Returns json11's own error text for a string, so the bad_json row can expect the exact message
// that apply_reply passes on.
std::string parse_error_of(const std::string& text)
{
    std::string err;
    json11::Json::parse(text, err);
    return err;
}

struct reply_case {
    const char* name;
    std::string body;
    std::string done_text;  // what the connector reports
    std::string params;     // dump() of plat_params afterwards
};

class TokenReply : public testing::TestWithParam<reply_case> {};

TEST_P(TokenReply, ReportsAndStores)
{
    const reply_case& c = GetParam();
    // Params start as a non-empty object, so rows with no usable value can show they were left
    // alone, while rows with a bad value show them replaced by null.
    json11::Json params = json11::Json::object{{"kept", 1}};
    EXPECT_EQ(login_token::apply_reply(c.body, params), c.done_text);
    EXPECT_EQ(params.dump(), c.params);
}

// The dump() of the starting object; json11 writes a space after each colon and comma, which is
// why every expected text has ": ".
const std::string kept = R"({"kept": 1})";

// The rows also show that a trailing \n or \r\n after the body is ignored, that a false flag is
// overwritten with true, and that an empty or blank value counts as missing, with the error
// quoting the whole body. The last argument names each generated test after the row's name field.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenReply,
    testing::Values(
        reply_case{"object", "plat_params=%7B%22uid%22%3A1%7D", "",
                   R"({"from_zytoken_login": true, "uid": 1})"},
        reply_case{"empty_object", "plat_params=%7B%7D", "", R"({"from_zytoken_login": true})"},
        reply_case{"among_others", "ret=0&plat_params=%7B%22a%22%3A%22x%22%7D&sign=ab", "",
                   R"({"a": "x", "from_zytoken_login": true})"},
        reply_case{"lower_case_escapes", "plat_params=%7b%22uid%22%3a%22a%2fb%22%7d", "",
                   R"({"from_zytoken_login": true, "uid": "a/b"})"},
        reply_case{"plus_is_space", "plat_params=%7B%22n%22%3A%22a+b%22%7D", "",
                   R"({"from_zytoken_login": true, "n": "a b"})"},
        reply_case{"trailing_newline", "plat_params=%7B%22uid%22%3A1%7D\n", "",
                   R"({"from_zytoken_login": true, "uid": 1})"},
        reply_case{"trailing_crlf_after_other", "plat_params=%7B%7D&x=1\r\n", "",
                   R"({"from_zytoken_login": true})"},
        reply_case{"flag_overwritten", "plat_params=%7B%22from_zytoken_login%22%3Afalse%7D", "",
                   R"({"from_zytoken_login": true})"},
        reply_case{"missing", "code=1&msg=bad", "get plat params error!code=1&msg=bad", kept},
        reply_case{"empty_value", "plat_params=&x=1", "get plat params error!plat_params=&x=1", kept},
        reply_case{"blank_value", "plat_params=\n", "get plat params error!plat_params=\n", kept},
        reply_case{"empty_body", "", "get plat params error!", kept},
        reply_case{"bad_json", "plat_params=%7Buid", "parse plat params error!" + parse_error_of("{uid"),
                   "null"},
        reply_case{"array", "plat_params=%5B1%5D", "parse plat params error!not a JSON object", "null"},
        reply_case{"string", "plat_params=%22x%22", "parse plat params error!not a JSON object", "null"}),
    [](const testing::TestParamInfo<reply_case>& p) { return std::string(p.param.name); });

// Checks only that some parser text follows the prefix, not its wording, so it holds whatever
// message the JSON library gives.
TEST(TokenReply, BadJsonReportsTheParserText)
{
    json11::Json params;
    const std::string text = login_token::apply_reply("plat_params=%7Buid", params);
    EXPECT_GT(text.size(), std::string("parse plat params error!").size());
}

TEST(TokenRequest, PlainConcatenation)
{
    // Nothing is encoded or checked: the token "a b%" goes in as it is, and an empty base leaves
    // only the relative path.
    EXPECT_EQ(login_token::request_url("http://h/t/", "a b%"), "http://h/t/gettoken.php?zylogintoken=a b%");
    EXPECT_EQ(login_token::request_url("", "t"), "gettoken.php?zylogintoken=t");
}

TEST(GameUrl, ExactText)
{
    json11::Json params;
    ASSERT_EQ(login_token::apply_reply("plat_params=%7B%22uid%22%3A1%7D", params), "");
    // The dumped params are percent-encoded with spaces as + and even _ as %5F; then &parentwnd=
    // follows with the number in decimal.
    EXPECT_EQ(login_token::game_url(params, 0),
              "plat_params=%7B%22from%5Fzytoken%5Flogin%22%3A+true%2C+%22uid%22%3A+1%7D&parentwnd=0");
    ASSERT_EQ(login_token::apply_reply("plat_params=%7B%7D", params), "");
    EXPECT_EQ(login_token::game_url(params, 131090),
              "plat_params=%7B%22from%5Fzytoken%5Flogin%22%3A+true%7D&parentwnd=131090");
    // A null Json dumps as "null", which has only letters and so passes through encoding
    // unchanged; negative parentwnd values keep their minus sign.
    EXPECT_EQ(login_token::game_url(json11::Json(), 0), "plat_params=null&parentwnd=0");
    EXPECT_EQ(login_token::game_url(json11::Json(), -5), "plat_params=null&parentwnd=-5");
}

TEST(MainPageUrl, PairsWhileBothListsLast)
{
    const std::string base = "https://g.example/main.html";
    // Names split at commas are paired in order with the values until either list runs out: three
    // names with two values give two pairs, and no pairs leave the base without a "?".
    EXPECT_EQ(login_token::main_page_url(base, "a,b,c", {"1", "2"}), base + "?a=1&b=2");
    EXPECT_EQ(login_token::main_page_url(base, "a", {"1", "2"}), base + "?a=1");
    EXPECT_EQ(login_token::main_page_url(base, "a,b", {}), base);
    EXPECT_EQ(login_token::main_page_url(base, "", {"1"}), base);
    EXPECT_EQ(login_token::main_page_url(base, "a", {"x y&z"}), base + "?a=x y&z");  // not encoded
    EXPECT_EQ(login_token::main_page_url("", "a", {"1"}), "?a=1");
}

}  // namespace
