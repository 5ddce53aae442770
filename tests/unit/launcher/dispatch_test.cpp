/*
 * Table-driven checks of the launcher's dispatch helpers. choose_mode picks a launch mode from the
 * executable's file name and its command line. parse_installer_name splits an installer name into
 * app, platform, parameters and token. parse_plain_cmd pulls token and org_cmd out of a query
 * string, and choose_connector maps a platform name to a connector kind. Each row pairs an input
 * with its expected output, so a new case is a new row; the rows show that names and keys match
 * exactly, with case and trailing spaces counting.
 */
#include "launcher/dispatch.h"

#include <gtest/gtest.h>

namespace {

using launcher::launch_mode;

// One row of the choose_mode table: the executable's file name, the command line, and the mode
// expected for that pair.
struct mode_case {
    std::wstring exe;
    std::wstring cmd;
    launch_mode mode;
};

TEST(ChooseMode, FileNameAndProtocolGuard)
{
    // The rows fix the order of checks. The uninstaller names win even over a command holding
    // "://". After them, any command containing "://" quits silently, even with a shell name such
    // as hallgame_shell.exe. Only then do the exact shell names pick their modes. A name with
    // another case, a trailing space, no extension, an installer shape or no text at all falls
    // through to installer.
    const mode_case cases[] = {
        {L"uninstall.exe", L"", launch_mode::uninstaller},
        {L"temp_ruzevod_uninstall.exe", L"C:\\games\\x", launch_mode::uninstaller},
        {L"uninstall.exe", L"zy://x", launch_mode::uninstaller},  // the guard comes after the uninstaller
        {L"hallgame_shell.exe", L"id=1 key=2", launch_mode::qq_hall},
        {L"hallbox_shell.exe", L"ID=1,Key=2", launch_mode::qq_box},
        {L"storefront_shell.exe", L"", launch_mode::steam},
        {L"ruzevod.exe", L"token=abc&org_cmd=x", launch_mode::plain},
        {L"ruzevod.exe", L"zygame://open", launch_mode::quit_silently},
        {L"hallgame_shell.exe", L"a=b://", launch_mode::quit_silently},
        {L"game-plat.exe", L"x://", launch_mode::quit_silently},
        {L"ruzevod.exe", L"a:/b", launch_mode::plain},
        {L"Ruzevod.exe", L"", launch_mode::installer},  // case-sensitive
        {L"RUZEVOD.EXE", L"", launch_mode::installer},
        {L"Uninstall.exe", L"", launch_mode::installer},
        {L"ruzevod.exe ", L"", launch_mode::installer},
        {L"ruzevod", L"", launch_mode::installer},
        {L"hallgame_shell.EXE", L"", launch_mode::installer},
        {L"game-plat_a_b-tok.exe", L"", launch_mode::installer},
        {L"", L"", launch_mode::installer},
    };
    // The wide name is narrowed char by char only to label a failing row; every name in this table
    // is ASCII.
    for (const auto& c : cases)
        EXPECT_EQ(launcher::choose_mode(c.exe, c.cmd), c.mode) << std::string(c.exe.begin(), c.exe.end());
}

// Expected result of parse_installer_name; invalid rows expect every string and the parameter list
// to be empty.
struct name_case {
    std::wstring exe;
    bool valid;
    std::string app, platform;
    std::vector<std::string> params;
    std::string token;
};

TEST(InstallerName, ByExpression)
{
    // With "-" for both table entries the file name itself is parsed. The app runs up to the first
    // "-" and the platform follows it. "_"-separated parameters come next, then a token after the
    // next "-". Text fitting no part is ignored: "a-b-c-d.exe" gives token "c", and " (1)" is
    // dropped. An empty app or platform, a missing "-", or a "." inside the app makes the name
    // invalid.
    const name_case cases[] = {
        {L"mygame-plat_p1_p2-tok123.exe", true, "mygame", "plat", {"p1", "p2"}, "tok123"},
        {L"mygame-plat.exe", true, "mygame", "plat", {}, ""},
        {L"mygame-plat", true, "mygame", "plat", {}, ""},
        {L"a-b-c-d.exe", true, "a", "b", {}, "c"},
        {L"app-plat_x-.exe", true, "app", "plat", {"x"}, ""},      // "-" without a token
        {L"app-plat_-tok.exe", true, "app", "plat", {""}, "tok"},  // empty parameter kept
        {L"app-plat (1).exe", true, "app", "plat", {}, ""},        // the rest is free
        {L"游戏-plat_1-t.exe", true, "游戏", "plat", {"1"}, "t"},
        {L"ruzevod.exe", false, "", "", {}, ""},
        {L"Ruzevod.exe", false, "", "", {}, ""},
        {L"-plat.exe", false, "", "", {}, ""},
        {L"app-.exe", false, "", "", {}, ""},
        {L"app_plat.exe", false, "", "", {}, ""},
        {L"app.x-plat.exe", false, "", "", {}, ""},
        {L"", false, "", "", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.exe.begin(), c.exe.end()));
        // Both "-" arguments send the parse to the file name instead of the string table.
        const auto r = launcher::parse_installer_name(c.exe, "-", "-");
        EXPECT_EQ(r.valid, c.valid);
        EXPECT_EQ(r.app_name, c.app);
        EXPECT_EQ(r.platform, c.platform);
        EXPECT_EQ(r.plat_params, c.params);
        EXPECT_EQ(r.token, c.token);
    }
}

TEST(InstallerName, ByStringTable)
{
    // With both table entries given, app and platform come from them. The parameters are the
    // "_"-separated words of the stem after its first word: "w1_w2_w3" gives w2 and w3.
    auto r = launcher::parse_installer_name(L"w1_w2_w3.exe", "mygame", "plat");
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.app_name, "mygame");
    EXPECT_EQ(r.platform, "plat");
    EXPECT_EQ(r.plat_params, (std::vector<std::string>{"w2", "w3"}));
    EXPECT_EQ(r.token, "");

    // The file name need not have the expression's shape.
    r = launcher::parse_installer_name(L"setup.exe", "app", "p");
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(r.plat_params.empty());
    // In this mode only "_" splits, so "a-b_c-d" keeps "c-d" whole as one parameter.
    r = launcher::parse_installer_name(L"a-b_c-d.exe", "app", "p");
    EXPECT_EQ(r.plat_params, (std::vector<std::string>{"c-d"}));
    r = launcher::parse_installer_name(L".exe", "app", "p");
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(r.plat_params.empty());

    // Either entry "-" falls back to the file name.
    EXPECT_FALSE(launcher::parse_installer_name(L"w1_w2.exe", "app", "-").valid);
    EXPECT_FALSE(launcher::parse_installer_name(L"w1_w2.exe", "-", "plat").valid);
    r = launcher::parse_installer_name(L"a-b_c.exe", "app", "-");
    EXPECT_EQ(r.app_name, "a");
    EXPECT_EQ(r.platform, "b");
}

TEST(PlainCmd, TokenAndForwardedCommand)
{
    // The rows show the rules. The first occurrence of a key wins, and keys are case-sensitive. A
    // value runs from the key's first "=" to the next "&". org_cmd is percent-decoded with "+"
    // read as a space, while token comes back exactly as written. A key without "=" yields
    // nothing.
    struct {
        std::string cmd, token, org_cmd;
    } const cases[] = {
        {"token=abc&org_cmd=a%20b%2Bc", "abc", "a b+c"},
        {"org_cmd=x%3Dy%26z&token=t%41", "t%41", "x=y&z"},  // token stays encoded
        {"token=first&token=second", "first", ""},
        {"org_cmd=one&org_cmd=two", "", "one"},
        {"Token=abc&ORG_CMD=x", "", ""},          // keys are case-sensitive
        {"token=a=b&org_cmd=c+d", "a=b", "c d"},  // split at the first "="
        {"", "", ""},
        {"token", "", ""},
        {"token=&org_cmd=", "", ""},
        {"token=%e4%b8%ad", "%e4%b8%ad", ""},
        {"org_cmd=%e4%b8%ad", "", "\xe4\xb8\xad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const auto r = launcher::parse_plain_cmd(c.cmd);
        EXPECT_EQ(r.token, c.token);
        EXPECT_EQ(r.org_cmd, c.org_cmd);
    }
}

TEST(ChooseConnector, ExactNames)
{
    using launcher::connector_kind;
    // Only the exact upper-case names pick a special connector; any other case, padding, empty or
    // unknown name gives plain.
    EXPECT_EQ(launcher::choose_connector("ERYISISI"), connector_kind::p2144);
    EXPECT_EQ(launcher::choose_connector("XUNWAN"), connector_kind::xunwan);
    EXPECT_EQ(launcher::choose_connector("eryisisi"), connector_kind::plain);
    EXPECT_EQ(launcher::choose_connector("Xunwan"), connector_kind::plain);
    EXPECT_EQ(launcher::choose_connector("XUNWAN "), connector_kind::plain);
    EXPECT_EQ(launcher::choose_connector(""), connector_kind::plain);
    EXPECT_EQ(launcher::choose_connector("steam"), connector_kind::plain);
}

}  // namespace
