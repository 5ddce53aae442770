/*
 * Checks how plan_skin_refresh turns local and server settings into download jobs, and how
 * parse_version reads version text. Each test builds two maps, and plan turns them into lookups
 * for the planner. describe flattens the jobs into "url -> file" strings, so a single comparison
 * checks both the content and the order. The cases cover every row of skin_rows changing at once,
 * unchanged or empty server values, exact string comparison, and atoi-style number reading with
 * clamping.
 */
#include "launcher/skin_jobs.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

namespace {

using values = std::map<std::string, std::string>;

// The lookups refer to the caller's maps, so those maps must still exist while plan_skin_refresh
// runs.
launcher::skin_plan plan(const values& local, const values& server)
{
    // A missing key gives an empty string, the same result as a key stored with an empty value, so
    // the planner cannot tell "absent" from "empty".
    auto get = [](const values& v) {
        return [&v](const std::string& k) {
            auto it = v.find(k);
            return it == v.end() ? std::string() : it->second;
        };
    };
    return launcher::plan_skin_refresh(get(local), get(server));
}

// Each job becomes one "url -> file" string, in the order the plan holds the jobs.
std::vector<std::string> describe(const launcher::skin_plan& p)
{
    std::vector<std::string> out;
    for (const auto& j : p.jobs)
        out.push_back(j.url + " -> " + j.file);
    return out;
}

TEST(SkinPlan, EveryRowChangedInTableOrder)
{
    values server;
    for (const auto& row : launcher::skin_rows())
        server[row.key] = "http://s/" + row.key;
    const auto p = plan({}, server);
    EXPECT_EQ(describe(p), (std::vector<std::string>{
                               "http://s/icon_url -> icon.ico",
                               "http://s/small_icon_url -> small_icon.ico",
                               "http://s/shell_ui_cfg -> shell_ui.json",
                               "http://s/shell_ui_sprites.json -> shell_ui_sprites.json",
                               "http://s/shell_ui_sprites.png -> shell_ui_sprites.png",
                               "http://s/loader_ui_cfg -> loader_ui.json",
                               "http://s/loader_ui_sprites.json -> loader_ui_sprites.json",
                               "http://s/loader_ui_sprites.png -> loader_ui_sprites.png",
                               "http://s/web_loader_ui_cfg -> web_loader_ui.json",
                               "http://s/web_loader_ui_sprites.json -> web_loader_ui_sprites.json",
                               "http://s/web_loader_ui_sprites.png -> web_loader_ui_sprites.png",
                           }));
    // keys has one entry per changed row and jobs has one per file, so here there are 8 keys
    // against 11 jobs.
    ASSERT_EQ(p.keys.size(), 8u);
    EXPECT_EQ(p.keys.front(), (std::pair<std::string, std::string>{"icon_url", "http://s/icon_url"}));
}

TEST(SkinPlan, UnchangedOrEmptyServerValuesAreSkipped)
{
    // icon_url is the same on both sides and is skipped. loader_ui_cfg changed. loader_ui_sprites
    // exists only on the server. shell_ui_cfg is empty on the server, so it is skipped even though
    // it differs from the local value.
    const auto p = plan({{"icon_url", "http://s/i.ico"},
                         {"loader_ui_cfg", "http://s/old.json"},
                         {"shell_ui_cfg", "http://s/keep.json"}},
                        {{"icon_url", "http://s/i.ico"},
                         {"loader_ui_cfg", "http://s/new.json"},
                         {"loader_ui_sprites", "http://s/ls"},
                         {"shell_ui_cfg", ""}});
    EXPECT_EQ(describe(p), (std::vector<std::string>{"http://s/new.json -> loader_ui.json",
                                                     "http://s/ls.json -> loader_ui_sprites.json",
                                                     "http://s/ls.png -> loader_ui_sprites.png"}));
    EXPECT_EQ(p.keys, (std::vector<std::pair<std::string, std::string>>{
                          {"loader_ui_cfg", "http://s/new.json"}, {"loader_ui_sprites", "http://s/ls"}}));
}

TEST(SkinPlan, ComparisonIsExact)
{
    // The values differ only in letter case, and that alone is enough to schedule a download.
    const auto p = plan({{"icon_url", "http://s/I.ico"}}, {{"icon_url", "http://s/i.ico"}});
    EXPECT_EQ(describe(p), (std::vector<std::string>{"http://s/i.ico -> icon.ico"}));
    EXPECT_TRUE(plan({}, {}).jobs.empty());
}

TEST(Version, ReadLikeAtoi)
{
    // Each row pairs a text with the value atoi would give, except out-of-range input clamps to
    // INT_MAX or INT_MIN. Leading whitespace is skipped and one sign is allowed. Reading stops at
    // the first non-digit, so "3.9" gives 3 and "--1" gives 0.
    struct {
        const char* text;
        int value;
    } const cases[] = {
        {"", 0},
        {"abc", 0},
        {"12", 12},
        {"012", 12},
        {"+7", 7},
        {"-1", -1},
        {"  42x", 42},
        {"3.9", 3},
        {"1 2", 1},
        {"--1", 0},
        {"- 1", 0},
        {"\t\n9", 9},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    // The text is printed with any failure, so a failing row can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(launcher::parse_version(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
