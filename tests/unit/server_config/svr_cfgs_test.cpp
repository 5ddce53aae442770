/*
 * Checks svr_cfgs and its helper functions through tables of cases. get is expected to look a key
 * up in platform_ini, then game_ini, then shell_ini, passing over absent documents before falling
 * back to the default. localized_text and text are expected to turn a UTF-8 message into wide text
 * in the configured language. text also caches by message and reads the language once per process,
 * so the fixture resets it around each test. parse_game_type, parse_cfg_urls and default_cfg_urls
 * are checked against fixed inputs.
 */
#include "server_config/svr_cfgs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Returns null for a null text so that a case can stand for an absent layer. A parse error fails
// the current test, but the document is still returned.
std::shared_ptr<ini_parser> ini(const char* text)
{
    if (!text)
        return nullptr;
    auto doc = ini_parser::from_text(text);
    EXPECT_EQ(doc->error, "") << text;
    return doc;
}

// A parse error fails the current test, but whatever parse produced is still returned to the
// caller.
json11::Json json(const char* text)
{
    std::string err;
    auto value = json11::Json::parse(text, err);
    EXPECT_EQ(err, "") << text;
    return value;
}

// One row of the layering table: the three document texts, the section, key and default handed to
// get, and the value get must return.
struct layer_case {
    const char* name;
    const char* shell;  // null = document absent
    const char* game;
    const char* platform;
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
};

class SvrCfgsLayers : public testing::TestWithParam<layer_case> {};

TEST_P(SvrCfgsLayers, PlatformOverGameOverShellOverDefault)
{
    const auto& c = GetParam();
    svr_cfgs cfgs;
    cfgs.shell_ini = ini(c.shell);
    cfgs.game_ini = ini(c.game);
    cfgs.platform_ini = ini(c.platform);
    EXPECT_EQ(cfgs.get(c.section, c.key, c.def), c.expected);
}

// The three layers overlap on the game section. qos_url is in shell and game, game_type is in game
// and platform, language is only in shell, and empty is only in platform, with an empty value.
const char* const shell_doc = "[game]\nqos_url=http://shell/q\nlanguage=cn\n[shell]\nshell_ver=1.0\n";
const char* const game_doc = "[game]\nqos_url=http://game/q\ngame_type=pc\n";
const char* const platform_doc = "[game]\ngame_type=pc-ie\nempty=\n";

// Each row traces one step of the lookup order. For example, game_over_shell asks for
// game.qos_url, which game_doc has and platform_doc lacks, so the game value wins over the shell
// one. absent_game_passed_over drops game_doc and gets the shell value instead. The lambda names
// each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, SvrCfgsLayers,
    testing::Values(
        layer_case{"none_gives_default", nullptr, nullptr, nullptr, "game", "qos_url", "d", "d"},
        layer_case{"shell_only_key", shell_doc, game_doc, platform_doc, "game", "language", "x", "cn"},
        layer_case{"game_over_shell", shell_doc, game_doc, platform_doc, "game", "qos_url", "x",
                   "http://game/q"},
        layer_case{"platform_over_game", shell_doc, game_doc, platform_doc, "game", "game_type", "x",
                   "pc-ie"},
        layer_case{"empty_value_still_overrides", shell_doc, game_doc, platform_doc, "game", "empty", "x",
                   ""},
        layer_case{"missing_everywhere", shell_doc, game_doc, platform_doc, "game", "nope", "fallback",
                   "fallback"},
        layer_case{"section_matters", shell_doc, game_doc, platform_doc, "shell", "qos_url", "x", "x"},
        layer_case{"absent_game_passed_over", shell_doc, nullptr, platform_doc, "game", "qos_url", "x",
                   "http://shell/q"},
        layer_case{"absent_shell_passed_over", nullptr, game_doc, nullptr, "game", "game_type", "x", "pc"}),
    [](const auto& p) { return std::string(p.param.name); });

// The default is a temporary that dies before the check. The expectation only holds when get
// returns a string of its own, not a reference to def.
TEST(SvrCfgs, GetReturnsAnOwnedValueNotTheDefault)
{
    svr_cfgs cfgs;
    std::string value;
    {
        const std::string def = "temporary default";
        value = cfgs.get("game", "missing", def);
    }
    EXPECT_EQ(value, "temporary default");
}

// One row for localized_text: the language, the localize JSON text, the UTF-8 message and the
// expected wide text.
struct text_case {
    const char* name;
    const char* language;
    const char* localize;  // JSON text, null = document absent
    const char* message;
    std::wstring expected;
};

class LocalizedText : public testing::TestWithParam<text_case> {};

TEST_P(LocalizedText, LooksUpTheMessageInItsLanguage)
{
    const auto& c = GetParam();
    // A null text yields a default-constructed Json, which the no_document row uses.
    const json11::Json doc = c.localize ? json(c.localize) : json11::Json();
    EXPECT_EQ(localized_text(doc, c.language, c.message), c.expected);
}

// Chinese messages are UTF-8 keys, whatever the system code page is.
const char* const localize_doc = R"({
    "下载失败": {"en": "Download failed", "ja": 7},
    "启动游戏": {"ko": "게임 시작"},
    "plain": "not an object"
})";

// The rows expect the message itself, widened, whenever no string translation exists: an unknown
// message, an entry without the language, an entry that is not an object, or no document at all.
// cn always gives the message. A member that exists but is not a string, like ja holding 7, is
// expected to give empty text instead.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalizedText,
    testing::Values(
        text_case{"cn_is_the_message", "cn", localize_doc, "下载失败", L"\u4e0b\u8f7d\u5931\u8d25"},
        text_case{"en_with_entry", "en", localize_doc, "下载失败", L"Download failed"},
        text_case{"en_without_entry", "en", localize_doc, "网络错误", L"\u7f51\u7edc\u9519\u8bef"},
        text_case{"en_missing_in_entry", "en", localize_doc, "启动游戏", L"\u542f\u52a8\u6e38\u620f"},
        text_case{"non_latin_translation", "ko", localize_doc, "启动游戏", L"\uac8c\uc784 \uc2dc\uc791"},
        text_case{"member_not_a_string", "ja", localize_doc, "下载失败", L""},
        text_case{"entry_not_an_object", "en", localize_doc, "plain", L"plain"},
        text_case{"no_document", "en", nullptr, "下载失败", L"\u4e0b\u8f7d\u5931\u8d25"}),
    [](const auto& p) { return std::string(p.param.name); });

// The language is held process-wide, so it is reset both before and after each test to keep the
// tests independent of their order.
class SvrCfgsText : public testing::Test {
protected:
    void SetUp() override { svr_cfgs::reset_language(); }
    void TearDown() override { svr_cfgs::reset_language(); }
};

TEST_F(SvrCfgsText, UsesTheConfiguredLanguageAndCachesTheText)
{
    svr_cfgs cfgs;
    cfgs.game_ini = ini("[game]\nlanguage=en\n");
    cfgs.localize = json(localize_doc);
    const std::wstring& first = cfgs.text("下载失败");
    EXPECT_EQ(first, L"Download failed");
    // Asking again for the same message must return the very same reference, which shows the text
    // is cached and not rebuilt.
    EXPECT_EQ(&cfgs.text("下载失败"), &first);
    EXPECT_EQ(cfgs.text("网络错误"), L"\u7f51\u7edc\u9519\u8bef");
}

TEST_F(SvrCfgsText, DefaultLanguageIsCn)
{
    svr_cfgs cfgs;
    cfgs.localize = json(localize_doc);
    EXPECT_EQ(cfgs.text("下载失败"), L"\u4e0b\u8f7d\u5931\u8d25");
}

// The first svr_cfgs that resolves a language fixes it for the process. A later object with no
// language setting still gets the English text.
TEST_F(SvrCfgsText, LanguageIsReadOncePerProcess)
{
    svr_cfgs first;
    first.platform_ini = ini("[game]\nlanguage=en\n");
    first.localize = json(localize_doc);
    EXPECT_EQ(first.text("下载失败"), L"Download failed");

    svr_cfgs later;  // says nothing about the language: the first one's stays
    later.localize = json(localize_doc);
    EXPECT_EQ(later.text("下载失败"), L"Download failed");
}

// An empty language value is treated as not yet read. cfgs caches its first lookup under the empty
// language and keeps returning that text after game_ini switches to ko. The fresh object other,
// which has no language of its own, then gets the ko translation.
TEST_F(SvrCfgsText, EmptyLanguageIsLookedUpAgain)
{
    svr_cfgs cfgs;
    cfgs.game_ini = ini("[game]\nlanguage=\n");
    cfgs.localize = json(localize_doc);
    EXPECT_EQ(cfgs.text("启动游戏"), L"\u542f\u52a8\u6e38\u620f");
    cfgs.game_ini = ini("[game]\nlanguage=ko\n");
    EXPECT_EQ(cfgs.text("下载失败"), L"\u4e0b\u8f7d\u5931\u8d25");  // no "ko" member
    EXPECT_EQ(cfgs.text("启动游戏"), L"\u542f\u52a8\u6e38\u620f");  // cached under the empty language
    svr_cfgs other;
    other.localize = json(localize_doc);
    EXPECT_EQ(other.text("启动游戏"), L"\uac8c\uc784 \uc2dc\uc791");
}

// Only the exact lowercase values pc and pc-ie are expected to give 1 and 2. Case changes,
// surrounding spaces, empty and other values all give 0.
TEST(ParseGameType, Table)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"pc", 1}, {"pc-ie", 2}, {"PC", 0}, {"PC-IE", 0}, {"", 0}, {"web", 0}, {" pc", 0}, {"pc-ie ", 0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(parse_game_type(value), expected) << '"' << value << '"';
}

// An empty entry or a single dash gives the built-in URL alone. Any other entry is split on commas
// without trimming, so empty pieces and spaces are kept, and a double dash is an ordinary entry.
TEST(CfgUrls, Table)
{
    const std::string builtin = svr_cfgs::builtin_cfg_url;
    const std::vector<std::pair<std::wstring, std::vector<std::string>>> cases = {
        {L"", {builtin}},
        {L"-", {builtin}},
        {L"http://a", {"http://a"}},
        {L"http://a,https://b:8443/x", {"http://a", "https://b:8443/x"}},
        {L"http://a,,http://b", {"http://a", "", "http://b"}},  // passed over when tried
        {L" http://a ", {" http://a "}},                        // taken unchanged
        {L"--", {"--"}},
    };
    for (const auto& [entry, expected] : cases)
        EXPECT_EQ(parse_cfg_urls(entry), expected);
}

// The expected list is what the test executable's own string table holds, so this test depends on
// the resources linked into that binary.
TEST(CfgUrls, DefaultListComesFromTheExecutablesStringTable)
{
    EXPECT_EQ(svr_cfgs::default_cfg_urls(),
              (std::vector<std::string>{"http://127.0.0.1:1/cfg-a", "http://127.0.0.1:2"}));
}

}  // namespace
