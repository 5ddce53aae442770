/*
 * Tests utils::same_name, an ordinal comparison that ignores letter case across scripts, and
 * utils::upper_name, whose outputs must be equal exactly when same_name says two names match. Each
 * pair is checked in both orders.
 */
#include "foundation/same_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SameName, OrdinalIgnoringTheCaseOfEveryLetter)
{
    const struct {
        std::wstring a;
        std::wstring b;
        bool same;
    } cases[] = {
        {L"ruzevod.exe", L"RUZEVOD.EXE", true},
        {L"\u00c4rger X", L"\u00e4rger x", true},                                      // Latin-1
        {L"\u0141\u00f3d\u017a", L"\u0142\u00d3D\u0179", true},                        // Latin Extended
        {L"\u0414\u0438\u043c\u0430", L"\u0434\u0418\u041c\u0410", true},              // Cyrillic
        {L"\u03a9\u03bc\u03b5\u03b3\u03b1", L"\u03c9\u039c\u0395\u0393\u0391", true},  // Greek
        {L"\uff21\uff42", L"\uff41\uff22", true},                                      // full-width
        {L"\u6e38\u620f", L"\u6e38\u620f", true},                                      // no case
        {L"", L"", true},
        {L"\u00c4rger", L"Arger", false},     // a letter, not its accent-less one
        {L"stra\u00dfe", L"STRASSE", false},  // one unit against one
        {L"\u6e38\u620f", L"\u6e38\u620e", false},
        {L"abc", L"abcd", false},
        {L"a", L"", false},
    };
    for (const auto& c : cases) {
        const std::string trace = testing::PrintToString(c.a) + " / " + testing::PrintToString(c.b);
        // The comparison goes unit by unit: the sharp s is one unit against two, and an accented
        // letter never matches its plain form.
        EXPECT_EQ(utils::same_name(c.a, c.b), c.same) << trace;
        EXPECT_EQ(utils::same_name(c.b, c.a), c.same) << trace;
        EXPECT_EQ(utils::upper_name(c.a) == utils::upper_name(c.b), c.same) << trace;
    }
    // upper_name upper-cases every letter, non-ASCII ones included, and leaves spaces and
    // punctuation alone.
    EXPECT_EQ(utils::upper_name(L"\u00e4rger x.lnk"), L"\u00c4RGER X.LNK");
}

}  // namespace
