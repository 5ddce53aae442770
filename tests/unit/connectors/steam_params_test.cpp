// What the Steam connector makes of the bridge's reply: the reply's length in
// the buffer, the identity and addresses the game receives, the payment message.

#include "connectors/steam_params.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <utility>

namespace {

// reply_length limits the bridge's count to one byte less than the buffer size. With 8192 bytes,
// 8192 or INT_MAX gives 8191, while any count below one gives 0.
TEST(SteamParams, ReplyLengthStaysInsideTheBuffer)
{
    const std::pair<int, std::size_t> rows[] = {
        {INT_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {8191, 8191}, {8192, 8191}, {8193, 8191}, {INT_MAX, 8191},
    };
    for (const auto& [returned, expected] : rows)
        EXPECT_EQ(steam::reply_length(returned, 8192), expected) << returned;
    // A buffer of size zero keeps nothing, whatever count the bridge returns.
    EXPECT_EQ(steam::reply_length(5, 0), 0u);
}

TEST(SteamParams, GameAddressCarriesTheIdentityAndTheSdkAddresses)
{
    // The unknown "extra" key is dropped, since plat_params emits only its eight fixed keys.
    // json11 keeps object keys sorted, which is why the expected dumps list them alphabetically.
    const json11::Json ok = steam::parse_reply(R"({"userid": "u1", "token": "t 1", "extra": 5})");
    const json11::Json failed = steam::parse_reply(R"({"error": "store offline"})");
    EXPECT_EQ(
        steam::plat_params(ok, 1700000000, "steam").dump(),
        R"({"errcode": 0, "errmsg": "", "logintime": 1700000000, "oriserverid": 0, "platform": "steam", )"
        R"("server_id": 0, "token": "t 1", "username": "u1"})");
    // A reply with a text error gives errcode -1 and that text. Token and username are empty
    // because the reply carries neither.
    EXPECT_EQ(
        steam::plat_params(failed, 1, "steam").dump(),
        R"({"errcode": -1, "errmsg": "store offline", "logintime": 1, "oriserverid": 0, "platform": "steam", )"
        R"("server_id": 0, "token": "", "username": ""})");
    // Past 2038 the time still fits.
    EXPECT_EQ(steam::plat_params(ok, 4102444800LL, "steam")["logintime"].dump(), "4102444800");

    // Once dumped and URL-encoded, the object's quotes become %22, its braces %7B and %7D, and its
    // spaces plus signs.
    const json11::Json p = json11::Json::object{{"a", "b c"}};
    struct row {
        bool web;
        const char* cdn;
        const char* url;
    };
    // A client game gets the bare query, while a web game gets the query after the main address
    // and a question mark. cdn_url is appended only when the CDN address is not empty.
    const row rows[] = {
        {false, "", "plat_params=%7B%22a%22%3A+%22b+c%22%7D&zysdkcfgurl=http://cfg"},
        {false, "http://cdn/x",
         "plat_params=%7B%22a%22%3A+%22b+c%22%7D&zysdkcfgurl=http://cfg&cdn_url=http://cdn/x"},
        {true, "", "http://main/p?plat_params=%7B%22a%22%3A+%22b+c%22%7D&zysdkcfgurl=http://cfg"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(steam::game_url(r.web, "http://main/p", p, steam::sdk_suffix("http://cfg", r.cdn)), r.url);

    EXPECT_EQ(steam::pay_result_msg("o1", true),
              R"({"authorized": true, "cmd": "on_steam_pay", "errcode": 0, "errmsg": "", "order_id": "o1"})");
}

// A non-empty string is its own message. A number (even 0), true or an object is also an error,
// reported with its JSON dump. False, null, an empty string or a missing key means success, and
// the username is read in every case.
TEST(SteamParams, AnErrorThatIsNotTextIsAnError)
{
    struct row {
        const char* reply;
        int errcode;
        const char* errmsg;
        const char* username;
    };
    const row rows[] = {
        {R"({"error": 5, "userid": "u"})", -1, "steam bridge reply's error is not text: 5", "u"},
        {R"({"error": true, "userid": "u"})", -1, "steam bridge reply's error is not text: true", "u"},
        {R"({"error": 0, "userid": "u"})", -1, "steam bridge reply's error is not text: 0", "u"},
        {R"({"error": false, "userid": "u"})", 0, "", "u"},
        {R"({"error": null, "userid": "u"})", 0, "", "u"},
        {R"({"error": {"code": 3}})", -1, R"(steam bridge reply's error is not text: {"code": 3})", ""},
        {R"({"error": "", "userid": "u"})", 0, "", "u"},
        {R"({"userid": "u"})", 0, "", "u"},
    };
    for (const auto& r : rows) {
        const json11::Json params = steam::plat_params(steam::parse_reply(r.reply), 1, "steam");
        EXPECT_EQ(params["errcode"].int_value(), r.errcode) << r.reply;
        EXPECT_EQ(params["errmsg"].string_value(), r.errmsg) << r.reply;
        EXPECT_EQ(params["username"].string_value(), r.username) << r.reply;
    }
}

}  // namespace
