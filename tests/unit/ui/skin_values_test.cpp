#include <gtest/gtest.h>

#include "ui/skin_values.h"

#include <vector>

namespace {

TEST(ParseColor, Table)
{
    struct row {
        const char* text;
        std::optional<uint32_t> want;
    };
    const row rows[] = {
        {"#FF2080C0", 0xFF2080C0u},
        {"#ff2080c0", 0xFF2080C0u},
        {"#2080C0", 0x002080C0u},  // six digits: alpha 0
        {"#80FFFFFFzz", 0x80FFFFFFu},
        {"#0", 0u},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#zz", std::nullopt},
        {"#1FFFFFFFF", std::nullopt},  // does not fit 32 bits
        // Wider than 32 bits is no colour, not a saturated opaque white.
        {"#FFFFFFFFFF", std::nullopt},
        {"#FFFFFFFFFFFFFFFFFFFFFFFF", std::nullopt},
        {"#00000000FF2080C0", 0xFF2080C0u},  // leading zeros: the value fits
    };
    for (const auto& r : rows)
        EXPECT_EQ(ui::parse_color(r.text), r.want) << '"' << r.text << '"';
}

TEST(ParseAlign, Table)
{
    struct row {
        const char* words;
        ui::text_align want;
    };
    const row rows[] = {
        {"", {0, 0}},
        {"right|vcenter", {2, 1}},
        {"center", {1, 0}},
        {"bottom", {0, 2}},
        {"center|right|vcenter|bottom", {2, 2}},  // far wins over centre
        {"left|top|middle", {0, 0}},
        {"|center||", {1, 0}},
        {"Center", {0, 0}},  // words are exact
    };
    for (const auto& r : rows)
        EXPECT_EQ(ui::parse_align(r.words), r.want) << r.words;
}

TEST(SplitWords, DropsEmptyWords)
{
    EXPECT_EQ(ui::split_words("fixed|center"), (std::set<std::string>{"center", "fixed"}));
    EXPECT_EQ(ui::split_words("||child|"), (std::set<std::string>{"child"}));
    EXPECT_TRUE(ui::split_words("").empty());
}

TEST(ResolveSkinPath, StaysInsideTheBaseFolder)
{
    const std::filesystem::path base = L"C:\\games\\app";
    EXPECT_EQ(ui::resolve_skin_path(base, "skin/logo.png"), base / L"skin" / L"logo.png");
    EXPECT_EQ(ui::resolve_skin_path(base, "skin/../icon.png"), base / L"icon.png");
    // UTF-8, not the system code page.
    EXPECT_EQ(ui::resolve_skin_path(base, "皮肤/图标.png"),
              base / std::filesystem::path(u8"皮肤") / u8"图标.png");

    std::vector<const char*> refused = {"", ".", "..", "../x.png", "skin/../../x.png", "/x.png"};
#ifdef _WIN32
    // Windows path syntax (drives, shares, "\" separators), and names that
    // are not UTF-8, which a Windows path cannot hold.
    refused.insert(refused.end(), {"..\\x.png", "C:\\x.png", "\\x.png", "C:x.png", "\\\\server\\share\\x.png",
                                   "\xff\xfe.png"});
#endif
    for (const char* p : refused)
        EXPECT_FALSE(ui::resolve_skin_path(base, p).has_value()) << p;
}

}  // namespace
