/*
 * Tests utils::safe_file_name, which turns a wide string into a name for one file in one folder.
 * Path separators, reserved punctuation and control characters become '_', runs of dots shrink to
 * one, and spaces and dots are trimmed from both ends. Reserved device names get a leading '_',
 * and the result is cut to a length limit. Every output is fed back in and must come back
 * unchanged.
 */
#include "foundation/safe_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SafeFileName, StaysOneFileInItsFolder)
{
    const struct {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"My Game", L"My Game"},
        {L"\x6e38\x620f \x5fae\x7aef", L"\x6e38\x620f \x5fae\x7aef"},  // non-ASCII stays
        {L"..\\..\\Windows\\evil", L"._._Windows_evil"},
        {L"../../x", L"._._x"},
        {L"a/b\\c", L"a_b_c"},
        {L"C:\\Users\\x", L"C__Users_x"},
        {L"\\\\server\\share", L"__server_share"},
        {L"<>:\"|?*", L"_______"},
        {L"tab\there\nnew\x1f", L"tab_here_new_"},
        {L"a..b...c", L"a.b.c"},
        {L"..", L""},
        {L".", L""},
        {L"...", L""},
        {L"", L""},
        {L"   ", L""},
        {L" . . ", L""},
        {L"  lead and trail . . ", L"lead and trail"},
        {L"name.", L"name"},
        {L"name ", L"name"},
        {L".hidden", L".hidden"},
        {L"CON", L"_CON"},
        {L"con", L"_con"},
        {L"Nul.txt", L"_Nul.txt"},
        {L"nul .txt", L"_nul .txt"},
        {L"AUX", L"_AUX"},
        {L"prn.", L"_prn"},
        {L"COM1", L"_COM1"},
        {L"com9.lnk", L"_com9.lnk"},
        {L"LPT1", L"_LPT1"},
        {L"lpt\x00b9", L"_lpt\x00b9"},
        {L"CONIN$", L"_CONIN$"},
        {L"COM10", L"COM10"},
        {L"CONSOLE", L"CONSOLE"},
        {L"LPT", L"LPT"},
        {L"NULL", L"NULL"},
        {L"my CON", L"my CON"},
    };
    for (const auto& c : cases) {
        // Device names match in any case, by the part before the first dot with trailing spaces
        // ignored, and with a superscript digit for LPT; COM10, CONSOLE, NULL and "my CON" stay as
        // they are.
        EXPECT_EQ(utils::safe_file_name(c.in), c.out) << testing::PrintToString(c.in);
        // Whatever comes out is itself already safe.
        EXPECT_EQ(utils::safe_file_name(c.out), c.out) << testing::PrintToString(c.out);
    }
}

TEST(SafeFileName, LongNamesAreCutWithoutSplittingCharacters)
{
    // The default limit is 120 units, so 300 'x' become 120.
    EXPECT_EQ(utils::safe_file_name(std::wstring(300, L'x')), std::wstring(120, L'x'));
    EXPECT_EQ(utils::safe_file_name(L"abcdef", 4), L"abcd");
    // The cut leaves "ab  ", and its trailing spaces are then trimmed.
    EXPECT_EQ(utils::safe_file_name(L"ab  cd", 4), L"ab");            // no trailing space after the cut
    // "abc" plus a two-unit pair is 5 units; a cut at 4 would split the pair, so the pair is
    // dropped whole.
    EXPECT_EQ(utils::safe_file_name(L"abc\xd83d\xde00", 4), L"abc");  // a surrogate pair stays whole
    // Two units plus the pair is exactly 4, so nothing is cut.
    EXPECT_EQ(utils::safe_file_name(L"ab\xd83d\xde00", 4), L"ab\xd83d\xde00");
}

}  // namespace
