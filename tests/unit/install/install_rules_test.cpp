/*
 * Checks the pure install rules in shell against tables of inputs and expected results. The rules
 * cover which install names are accepted, the per-session lock name derived from one, and how the
 * uninstall DisplayIcon value is built and read back. They also cover which drive is picked, how
 * the space request is parsed, how the launch text is built, and which shortcut file names are
 * made. Each loop streams its row into the failure message, so a failing row names itself.
 */
#include "install/install_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/str_util.h"

namespace {

using shell::drive_candidate;

// Gives wide inputs a narrow form that gtest failure messages can show.
std::string narrow(const std::wstring& w)
{
    return str_util::from_wide(w);
}

TEST(InstallName, RefusesWhatCannotNameAFolderAndAKeyOfItsOwn)
{
    // An empty result means accepted, and any text is the reason for refusing. Device names are
    // refused only as the whole name before a dot or a trailing space, so CONSOLE and COM10 pass.
    for (const wchar_t* ok :
         {L"MyGame", L"My Game", L"游戏", L"a.b", L"x_webgame", L"-1", L"CONSOLE", L"COM10"})
        EXPECT_EQ(shell::check_install_name(ok), "") << narrow(ok);
    // Refused are empty or dot-only names, any separator, colon, wildcard, quote, angle bracket,
    // pipe or control character, a trailing dot or space, and device names in any case or with an
    // extension.
    for (const wchar_t* bad :
         {L"",     L".",      L"..",    L"a\\b", L"a/b",   L"C:\\x", L"\\\\server\\share",
          L"a:b",  L"a*b",    L"a?b",   L"a\"b", L"a<b",   L"a>b",   L"a|b",
          L"a\tb", L"a\nb",   L"a\x7f", L"ab.",  L"ab ",   L"CON",   L"con.txt",
          L"LPT1", L"com9.x", L"NUL ",  L"aux",  L"CONIN$"})
        EXPECT_NE(shell::check_install_name(bad), "") << narrow(bad);
}

TEST(InstallLockName, OnePerInstallNameInTheUsersSession)
{
    // Case is folded beyond ASCII (Ä and ä, Cyrillic), but accents and spaces still tell names
    // apart, so Ärger and Arger get two locks.
    struct row {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } rows[] = {
        {L"MyGame", L"MyGame", true},
        {L"MyGame", L"mYgAME", true},
        {L"My Game", L"MY GAME", true},
        {L"游戏", L"游戏", true},
        {L"MyGame", L"MyGame2", false},
        {L"MyGame", L"MyGame_webgame", false},
        {L"My Game", L"MyGame", false},
        {L"\u00c4rger X", L"\u00e4rger x", true},
        {L"\u0414\u0438\u043c\u0430", L"\u0434\u0418\u041c\u0410", true},
        {L"\u00c4rger", L"Arger", false},
    };
    for (const auto& r : rows) {
        const std::wstring a = shell::install_lock_name(r.a);
        EXPECT_TRUE(a.starts_with(L"Local\\")) << narrow(a);
        // One namespace separator: the rest is a name of its own.
        EXPECT_EQ(a.find(L'\\', 6), std::wstring::npos) << narrow(a);
        EXPECT_EQ(a == shell::install_lock_name(r.b), r.same) << narrow(r.a) << " / " << narrow(r.b);
    }
}

TEST(DisplayIcon, ThePathSurvivesSpacesAndReadsBack)
{
    for (const wchar_t* path : {L"D:\\G1\\ruzevod.exe", L"R:\\My Game\\ruzevod.exe",
                                L"C:\\Users\\John Smith\\AppData\\Roaming\\G1\\ruzevod.exe"}) {
        for (const wchar_t* text : {L"web", L"", L"qq game"}) {
            const std::wstring value = shell::display_icon_value(path, text);
            // The value is the path, one space and the text, with no quotes even when the path has
            // spaces. An empty text leaves a trailing space.
            EXPECT_EQ(value, std::wstring(path) + L" " + text);
            // The read-back returns the whole path, so the reader cannot stop at the first space
            // of a path that contains one.
            EXPECT_EQ(shell::exe_path_from_display_icon(value), path) << narrow(value);
        }
    }
    // A quoted value is unquoted, and ruzevod.exe is found in any case. Any other value ends at
    // its first space. ruzevod.exe must end a component, so ruzevod.exes\x y is cut at the space.
    struct row {
        const wchar_t* value;
        const wchar_t* path;
    } rows[] = {
        {L"\"R:\\My Game\\ruzevod.exe\" web", L"R:\\My Game\\ruzevod.exe"},
        {L"R:\\My Game\\RUZEVOD.EXE web", L"R:\\My Game\\RUZEVOD.EXE"},
        {L"R:\\Game\\other.exe web", L"R:\\Game\\other.exe"},  // not ours: up to the first space
        {L"R:\\ruzevod.exes\\x y", L"R:\\ruzevod.exes\\x"},
        {L"", L""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::exe_path_from_display_icon(r.value), r.path) << narrow(r.value);
}

TEST(ChooseDrive, FirstWithTheSpaceElseTheMostFreeEarlierOnATie)
{
    const std::uint64_t gib = 1ull << 30;
    auto fixed = [](const wchar_t* root, std::uint64_t free) {
        return drive_candidate{root, true, true, free};
    };
    const drive_candidate cdrom{L"d:\\", false, true, 100 * gib};
    const drive_candidate unreadable{L"d:\\", true, false, 0};
    // With need 0, a fixed readable drive with 0 free already fits (index 2). With need 10, d at 2
    // GiB fails and r at 50 GiB is first (index 1). When none fits, the most free wins, and the
    // earlier one on a tie. A drive with 0 free is never chosen, and a negative need goes straight
    // to the most free. -1 means none.
    struct row {
        const char* what;
        std::vector<drive_candidate> candidates;
        int need_gib;
        int chosen;
    } rows[] = {
        {"need 0: first fixed readable", {cdrom, unreadable, fixed(L"r", 0), fixed(L"e", gib)}, 0, 2},
        {"first that has the space",
         {fixed(L"d", 2 * gib), fixed(L"r", 50 * gib), fixed(L"e", 90 * gib)},
         10,
         1},
        {"exactly the space is enough", {fixed(L"d", 10 * gib)}, 10, 0},
        {"none has it: most free", {fixed(L"d", 2 * gib), fixed(L"r", 5 * gib), fixed(L"e", 3 * gib)}, 10, 1},
        {"none has it: tie goes to the earlier", {fixed(L"d", 5 * gib), fixed(L"r", 5 * gib)}, 10, 0},
        {"zero free is never the best", {fixed(L"d", 0), fixed(L"r", 0)}, 1, -1},
        {"not fixed or not readable is skipped", {cdrom, unreadable}, 0, -1},
        {"negative need: most free", {fixed(L"d", gib), fixed(L"r", 2 * gib)}, -1, 1},
        {"no candidate", {}, 0, -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::choose_drive(r.candidates, r.need_gib), r.chosen) << r.what;
    // 3 << 30 = 3221225472 bytes.
    EXPECT_EQ(shell::wanted_bytes(3), 3 * gib);
}

TEST(NeedSpace, LeadingDecimalInteger)
{
    // Leading spaces and a sign are read, and parsing stops at the first non-digit (" 7GB" gives
    // 7, "1.5" gives 1). No digits gives 0, and values past int clamp to INT_MAX or INT_MIN.
    struct row {
        const char* text;
        int value;
    } rows[] = {{"", 0},
                {"abc", 0},
                {"12", 12},
                {" 7GB", 7},
                {"-3", -3},
                {"+4", 4},
                {"1.5", 1},
                {"99999999999", INT_MAX},
                {"-99999999999", INT_MIN}};
    for (const auto& r : rows)
        EXPECT_EQ(shell::parse_need_gib(r.text), r.value) << r.text;
}

TEST(LaunchText, ParamsTokenAndOrgCmd)
{
    // Leading empty parameters are dropped, but an empty one between two others keeps its place.
    EXPECT_EQ(shell::join_plat_params({}), "");
    EXPECT_EQ(shell::join_plat_params({"a", "b"}), "a,b");
    EXPECT_EQ(shell::join_plat_params({"", "", "a"}), "a");
    EXPECT_EQ(shell::join_plat_params({"a", "", "b"}), "a,,b");

    EXPECT_EQ(shell::launch_cmd("", ""), "token=&org_cmd=");
    // org_cmd is form-encoded: '-' and '=' become %2D and %3D, and the space becomes '+'.
    EXPECT_EQ(shell::launch_cmd("tok123", "--source=FC x=1"), "token=tok123&org_cmd=%2D%2Dsource%3DFC+x%3D1");

    // By these rows, only a --source= argument of exactly "--source=FC", as the first --source=
    // seen, turns the link off. The match is case sensitive, and an empty command wants a link.
    for (const auto& [cmd, link] :
         std::vector<std::pair<std::string, bool>>{{"", true},
                                                   {"--source=FC", false},
                                                   {"--source=FC x=1", false},
                                                   {"x=1 --source=FC", false},
                                                   {"--source=fc", true},
                                                   {"--source=FC2", true},
                                                   {"--source=X --source=FC", true}})
        EXPECT_EQ(shell::wants_desktop_link(cmd), link) << cmd;
}

TEST(ShortcutName, OneSafeFileNameOrTheInstallName)
{
    // An empty name or ".." falls back to the install name, and a device name gets a leading
    // underscore.
    EXPECT_EQ(shell::shortcut_file_name(L"Demo Game", L"G1"), L"Demo Game");
    EXPECT_EQ(shell::shortcut_file_name(L"", L"G1"), L"G1");
    EXPECT_EQ(shell::shortcut_file_name(L"..", L"G1"), L"G1");
    EXPECT_EQ(shell::shortcut_file_name(L"CON", L"G1"), L"_CON");
    // The result is never empty and has no separator or colon, so it cannot point outside the
    // shortcut folder.
    for (const wchar_t* hostile : {L"..\\x", L"a:b", L"a/b/c", L"..\\..\\..\\Windows\\evil"}) {
        const std::wstring name = shell::shortcut_file_name(hostile, L"G1");
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_of(L"\\/:"), std::wstring::npos) << narrow(name);
    }
}

TEST(ShortcutName, NumberedNamesStaySafeAndDistinct)
{
    EXPECT_EQ(shell::numbered_shortcut_name(L"Demo Game", 1), L"Demo Game");
    EXPECT_EQ(shell::numbered_shortcut_name(L"Demo Game", 2), L"Demo Game (2)");
    EXPECT_EQ(shell::numbered_shortcut_name(L"Demo Game", shell::max_shortcut_number),
              L"Demo Game (" + std::to_wstring(shell::max_shortcut_number) + L")");
    // A name at the longest a safe file name is: cut before the number, which
    // would otherwise be cut off and name the first file again.
    const std::wstring longest = shell::shortcut_file_name(std::wstring(200, L'x') + L" ", L"G1");
    for (int n : {2, 10, shell::max_shortcut_number}) {
        const std::wstring name = shell::numbered_shortcut_name(longest, n);
        const std::wstring suffix = L" (" + std::to_wstring(n) + L")";
        EXPECT_TRUE(name.ends_with(suffix)) << narrow(name);
        // Passing the numbered name through shortcut_file_name again changes nothing, so it is no
        // longer than the longest safe name.
        EXPECT_EQ(name, shell::shortcut_file_name(name, L"G1")) << "already safe: " << narrow(name);
    }
}

}  // namespace
