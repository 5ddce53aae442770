// What the hall and box connectors read from their command lines and the
// hall's messages, and what they hand the game.

#include "connectors/qq_params.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/str_util.h"

TEST(QqParams, CommandLinesOfHallAndBox)
{
    // Hall items are split at spaces and each at its first =; raw_cmd keeps the whole line
    // unchanged.
    const auto hall = qq::parse_hall_cmd("id=O1 key=K=2 port=4455 pfkey=P extra");
    EXPECT_EQ(hall.who.openid, "O1");
    EXPECT_EQ(hall.who.openkey, "K=2") << "split at the first =";
    EXPECT_EQ(hall.port, "4455");
    EXPECT_EQ(hall.who.pfkey, "P");
    EXPECT_EQ(hall.who.raw_cmd, "id=O1 key=K=2 port=4455 pfkey=P extra");

    // Box items are split at commas, so spaces stay inside values, and keys match only as written
    // here: ID, Key, pfkey, ModelID, PROCPARA.
    const auto box = qq::parse_box_cmd("ID=B1,Key=k k,pfkey=pf,ModelID=Tencent.Game,PROCPARA=chan 7");
    EXPECT_EQ(box.who.openid, "B1");
    EXPECT_EQ(box.who.openkey, "k k") << "items are split at commas only";
    EXPECT_EQ(box.who.pfkey, "pf");
    EXPECT_EQ(box.model_id, "Tencent.Game");
    EXPECT_EQ(box.proc_para, "chan 7");

    const auto none = qq::parse_box_cmd("id=x");
    EXPECT_EQ(none.who.openid, "") << "keys are case-sensitive";
    EXPECT_EQ(none.model_id, "");
}

TEST(QqParams, GameAddressCarriesTheTwelveMembersInJsonElevensForm)
{
    const qq::identity who{"O", "K", "P", "id=O key=K"};
    // The twelve members come out in key order because json11 objects are a std::map; the bool
    // becomes qq_box and the last argument becomes time.
    const json11::Json p = qq::plat_params(who, true, 1700000000);
    EXPECT_EQ(
        p.dump(),
        R"({"errcode": 0, "openid": "O", "openkey": "K", "oriserverid": 0, "pf": "qqgame", "pfkey": "P", )"
        R"("platform": "qqgame", "qq_box": true, "qq_cmd_pay": true, "qq_raw_cmd": "id=O key=K", )"
        R"("server_id": 0, "time": 1700000000})");
    EXPECT_FALSE(qq::plat_params(who, false, 0)["qq_box"].bool_value());

    // game_url percent-encodes the dumped params, then appends parentwnd (negative values allowed)
    // and zysdkcfgurl, and adds cdn_url only when that argument is not empty.
    const std::string encoded = str_util::url_encode(qq::plat_params(who, false, 5).dump());
    EXPECT_EQ(qq::game_url(who, false, 5, -12, "http://cfg", ""),
              "plat_params=" + encoded + "&parentwnd=-12&zysdkcfgurl=http://cfg");
    EXPECT_EQ(qq::game_url(who, false, 5, 3, "http://cfg", "http://cdn/x"),
              "plat_params=" + encoded + "&parentwnd=3&zysdkcfgurl=http://cfg&cdn_url=http://cdn/x");
    // The port and the openid go straight into a localhost websocket path over http.
    EXPECT_EQ(qq::hall_url("4455", "O"), "http://localhost:4455/websocket/O");
}

TEST(QqParams, HallMessagesAreReadWithoutTrust)
{
    // A message is valid only if it parses as a JSON object. A non-string cmd reads as "" and a
    // non-number show as 0. A number past the int range is clamped, so 1e300 gives 2147483647. An
    // embedded NUL, a cut-off object, empty text and 200000 open brackets are all refused.
    struct {
        std::string text;
        bool valid;
        std::string cmd;
        int show;
    } const cases[] = {
        {R"({"cmd":"boss_key","show":0})", true, "boss_key", 0},
        {R"({"cmd":"boss_key","show":5})", true, "boss_key", 5},
        {R"({"cmd":"boss_key","show":-1})", true, "boss_key", -1},
        {R"({"cmd":"boss_key","show":1e300})", true, "boss_key", 2147483647},
        {R"({"cmd":"boss_key","show":"5"})", true, "boss_key", 0},
        {R"({"cmd":"boss_key"})", true, "boss_key", 0},
        {R"({"cmd":7})", true, "", 0},
        {R"({"cmd":"bring_to_top"})", true, "bring_to_top", 0},
        {R"([1,2])", false, "", 0},
        {R"("boss_key")", false, "", 0},
        {"{\"cmd\":\"boss_key\"", false, "", 0},
        {std::string("{\"cmd\":\"a\0b\"}", 14), false, "", 0},
        {"", false, "", 0},
        {std::string(200000, '['), false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto m = qq::parse_hall_msg(c.text);
        EXPECT_EQ(m.valid, c.valid);
        EXPECT_EQ(m.cmd, c.cmd);
        EXPECT_EQ(m.show, c.show);
    }
    // The exit message is built with json11's dump, hence the space after the colon.
    EXPECT_EQ(qq::game_exit_msg(), R"({"cmd": "game_exit"})");
}
