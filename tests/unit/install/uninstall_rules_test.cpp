/*
 * Checks the uninstall rules in shell with tables of inputs and expected results. They cover which
 * folder names belong to an install name and whether a path lies in a folder. They also cover
 * whether an uninstall entry belongs to a folder, which recorded entries may be removed, the
 * dialog texts per language, and unquoting of command-line paths. Names and paths are compared
 * ignoring case, letters beyond ASCII included, but never ignoring accents.
 */
#include "install/uninstall_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/config_keys.h"
#include "foundation/str_util.h"
#include "install/install_rules.h"

namespace {

std::string narrow(const std::wstring& w)
{
    return str_util::from_wide(w);
}

TEST(InstallFolderName, InstallNameWithAnySuffixIgnoringCase)
{
    // A folder matches when it is the install name alone or with one of _webgame, _wg, _x86 or
    // _Win32, in any case. _x64, two suffixes, extra characters and an empty install name never
    // match.
    struct row {
        const wchar_t* folder;
        const wchar_t* name;
        bool match;
    } rows[] = {
        {L"G1", L"G1", true},
        {L"g1", L"G1", true},
        {L"G1_WEBGAME", L"g1", true},
        {L"G1_wg", L"G1", true},
        {L"G1_x86", L"G1", true},
        {L"G1_Win32", L"G1", true},
        {L"My Game_webgame", L"my game", true},
        {L"\u00c4rger X", L"\u00e4rger x", true},
        {L"\u0414\u0418\u041c\u0410_WG", L"\u0434\u0438\u043c\u0430", true},
        {L"\u00c4rger X", L"Arger X", false},
        {L"G1_x64", L"G1", false},
        {L"G1_webgame_wg", L"G1", false},
        {L"G1Dir2", L"G1Dir", false},
        {L"G", L"G1", false},
        {L"G1", L"G1_webgame", false},
        {L"_webgame", L"", false},
        {L"", L"", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::is_install_folder_name(r.folder, r.name), r.match)
            << narrow(r.folder) << " / " << narrow(r.name);
}

TEST(SameOrInside, WholeComponentsIgnoringCase)
{
    // Whole components only: G1Dir2 is not inside G1Dir. Trailing separators and forward slashes
    // don't matter, and a drive root holds everything on its drive. An empty path or folder is
    // never inside.
    struct row {
        const wchar_t* path;
        const wchar_t* folder;
        bool inside;
    } rows[] = {
        {L"C:\\Games\\G1Dir", L"C:\\Games\\G1Dir", true},
        {L"c:\\games\\g1dir\\log", L"C:\\Games\\G1Dir", true},
        {L"C:\\Games\\G1Dir\\", L"C:\\Games\\G1Dir", true},
        {L"C:\\Games\\G1Dir", L"C:\\Games\\G1Dir\\", true},
        {L"C:/Games/G1Dir/res", L"C:\\Games\\G1Dir", true},
        {L"C:\\Games\\G1Dir2", L"C:\\Games\\G1Dir", false},
        {L"C:\\Games\\G1Di", L"C:\\Games\\G1Dir", false},
        {L"C:\\Games", L"C:\\Games\\G1Dir", false},
        {L"D:\\\u00c4rger X\\res", L"d:\\\u00e4rger x", true},
        {L"D:\\\u00c4rger X\\\u00c9t\u00e9", L"D:\\\u00e4rger x\\\u00e9T\u00c9\\", true},
        {L"D:\\\u00c4rger X2", L"D:\\\u00e4rger x", false},
        {L"C:\\x", L"C:\\", true},
        {L"D:\\x", L"C:\\", false},
        {L"", L"C:\\x", false},
        {L"C:\\x", L"", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::is_same_or_inside(r.path, r.folder), r.inside)
            << narrow(r.path) << " in " << narrow(r.folder);
}

TEST(EntryOfFolder, OurPublisherAndThisFoldersUninstaller)
{
    // The publisher must equal cfg::names::publisher exactly. The uninstall string, trimmed and
    // unquoted, must name uninstall.exe directly in this folder, compared like paths. Any argument
    // after it makes the entry foreign.
    const std::wstring ours = cfg::names::publisher;
    struct row {
        std::wstring publisher;
        const wchar_t* uninstall_string;
        const wchar_t* folder;
        bool own;
    } rows[] = {
        {ours, L"\"D:\\My Game\\uninstall.exe\"", L"D:\\My Game", true},
        {ours, L"d:/my game/UNINSTALL.EXE", L"D:\\My Game\\", true},
        {ours, L" \"D:\\G1\\uninstall.exe\" ", L"d:\\g1", true},
        {ours, L"\"D:\\\u00c4rger X\\uninstall.exe\"", L"d:\\\u00e4rger x", true},
        {ours, L"\"D:\\G1_wg\\uninstall.exe\"", L"D:\\G1", false},  // another folder of the game
        {ours, L"\"D:\\G1\\uninstall.exe\"", L"D:\\G1_wg", false},
        {ours, L"\"D:\\G1\\unins.exe\"", L"D:\\G1", false},
        {ours, L"\"D:\\G1\\uninstall.exe\" /S", L"D:\\G1", false},
        {ours, L"", L"D:\\G1", false},
        {ours, L"\\uninstall.exe", L"", false},
        {L"Other Corp", L"\"D:\\G1\\uninstall.exe\"", L"D:\\G1", false},
        {L"", L"\"D:\\G1\\uninstall.exe\"", L"D:\\G1", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::is_entry_of_folder(r.publisher, r.uninstall_string, r.folder), r.own)
            << narrow(r.publisher) << " / " << narrow(r.uninstall_string) << " / " << narrow(r.folder);
}

TEST(InstalledEntries, OnlyTheFixedListEachOnce)
{
    // Read back in full, the recorded list yields all 8 entries and refuses none.
    EXPECT_EQ(shell::installed_entries_text(), "libs,res,skin,log,tmp,config.ini,ruzevod.exe,uninstall.exe");
    std::vector<std::string> refused;
    EXPECT_EQ(shell::removable_entries(shell::installed_entries_text(), &refused).size(), 8u);
    EXPECT_TRUE(refused.empty());

    refused.clear();
    // Only names from the list, in its exact case, survive, each once; the second "log" is dropped
    // without being refused. Empty names, parent steps, absolute paths, other case and unknown
    // names go to refused in input order.
    EXPECT_EQ(shell::removable_entries("log,,..\\victim,C:\\x,LOG,log,saves,res\\..\\..,.", &refused),
              std::vector<std::string>{"log"});
    EXPECT_EQ(refused,
              (std::vector<std::string>{"", "..\\victim", "C:\\x", "LOG", "saves", "res\\..\\..", "."}));
    // refused may be null.
    EXPECT_TRUE(shell::removable_entries("", nullptr).empty());
}

TEST(UninstallConfirm, PairByTheExactLanguage)
{
    // Only the exact codes en, kr and tw have their own texts. Any other code, "EN" and ""
    // included, gets the texts of "cn".
    struct row {
        const char* lang;
        const wchar_t* text;
        const wchar_t* caption;
    } rows[] = {
        {"en", L"Are you sure you want to uninstall the game?", L"Uninstall game"},
        {"kr", L"게임을 마운트 해제하시겠습니까?", L"게임 제거"},
        {"tw", L"你確認要卸載遊戲？", L"卸載遊戲"},
        {"EN", L"你确认要卸载游戏？", L"卸载游戏"},
        {"", L"你确认要卸载游戏？", L"卸载游戏"},
        {"cn", L"你确认要卸载游戏？", L"卸载游戏"},
    };
    for (const auto& r : rows) {
        const auto t = shell::uninstall_confirm_texts(r.lang);
        EXPECT_EQ(t.text, r.text) << r.lang;
        EXPECT_EQ(t.caption, r.caption) << r.lang;
    }
}

TEST(UninstallStopped, SameLanguageAndCaptionAsTheConfirmation)
{
    struct row {
        const char* lang;
        const wchar_t* in_use;
        const wchar_t* unfinished;
    } rows[] = {
        {"en", L"The game is running. Close it and try again.",
         L"The uninstall did not finish: some files are in use. Close the game and uninstall again."},
        {"kr", L"게임이 실행 중입니다. 게임을 종료한 후 다시 시도하세요.",
         L"일부 파일이 사용 중이어서 제거를 완료하지 못했습니다. 게임을 종료한 후 다시 제거하세요."},
        {"tw", L"遊戲正在運行，請關閉遊戲後再試。",
         L"部分檔案正在使用中，卸載未完成。請關閉遊戲後再次卸載。"},
        {"EN", L"游戏正在运行，请关闭游戏后再试。",
         L"部分文件正在使用中，卸载未完成。请关闭游戏后再次卸载。"},
        {"", L"游戏正在运行，请关闭游戏后再试。", L"部分文件正在使用中，卸载未完成。请关闭游戏后再次卸载。"},
    };
    // The in-use and unfinished messages choose their language by the same rule and reuse the
    // confirmation's caption.
    for (const auto& r : rows) {
        const auto caption = shell::uninstall_confirm_texts(r.lang).caption;
        const auto in_use = shell::uninstall_in_use_texts(r.lang);
        const auto unfinished = shell::uninstall_unfinished_texts(r.lang);
        EXPECT_EQ(in_use.text, r.in_use) << r.lang;
        EXPECT_EQ(unfinished.text, r.unfinished) << r.lang;
        EXPECT_EQ(in_use.caption, caption) << r.lang;
        EXPECT_EQ(unfinished.caption, caption) << r.lang;
    }
}

TEST(Unquote, CommandLinePaths)
{
    // Outer spaces and one pair of surrounding quotes are stripped. A lone quote stays as it is.
    EXPECT_EQ(shell::unquote(L"\"C:\\My Games\\G1\\uninstall.exe\""), L"C:\\My Games\\G1\\uninstall.exe");
    EXPECT_EQ(shell::unquote(L"  C:\\My Games\\G1 "), L"C:\\My Games\\G1");
    EXPECT_EQ(shell::unquote(L"\""), L"\"");
    EXPECT_EQ(shell::unquote(L""), L"");
    EXPECT_EQ(shell::trim_trailing_separators(L"C:\\G1\\\\"), L"C:\\G1");
    EXPECT_EQ(shell::trim_trailing_separators(L"C:\\"), L"C:\\");
}

}  // namespace
