/*
 * Checks shell::lib_packages, a fixed table of three runtime packages, each with section, version
 * key, address key and file name. Also checks shell::plan_lib_updates, which reads local and
 * server versions through two setting functions and returns the stale packages in table order. The
 * settings are maps keyed "section/key", wrapped by lookup() into functions that return the
 * default for absent keys. files_of reduces a plan to its file names for compact comparison.
 */
#include "launcher/lib_updates.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using settings = std::map<std::string, std::string>;  // "section/key" -> value

shell::setting_fn lookup(const settings& s)
{
    // Captures the map by reference, so the map must outlive the function; each map here lives in
    // its row or as a local.
    return [&s](const std::string& section, const std::string& key, const std::string& def) {
        const auto it = s.find(section + "/" + key);
        return it == s.end() ? def : it->second;
    };
}

std::string files_of(const std::vector<shell::lib_update>& updates)
{
    std::string out;
    // Joins the file names with commas and gives "" for an empty plan.
    for (const auto& u : updates)
        out += (out.empty() ? "" : ",") + u.package->file;
    return out;
}

TEST(LibUpdates, TableOrderAndKeys)
{
    const auto& t = shell::lib_packages();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].section + "/" + t[0].ver_key + "/" + t[0].url_key + "/" + t[0].file,
              "shell-libs/ie_ver/ie_url/ie.lib.pkg");
    EXPECT_EQ(t[1].section + "/" + t[1].ver_key + "/" + t[1].url_key + "/" + t[1].file,
              "shell-libs/cef_ver/cef_url/cef.lib.pkg");
    EXPECT_EQ(t[2].section + "/" + t[2].ver_key + "/" + t[2].url_key + "/" + t[2].file,
              "web/web_plugin_ver/web_plugin_download_url/plugin.lib.pkg");
}

TEST(LibUpdates, OnlyStalePackagesInTableOrder)
{
    // Versions compare as integers, so "05" equals 5, and a missing or non-numeric value counts as
    // 0. A package is planned only when the server is strictly newer. So a server "-1" or "abc"
    // never beats a missing local version, and a key under another section is not read.
    struct row {
        settings local, server;
        const char* files;
    } rows[] = {
        {{}, {}, ""},
        // All current.
        {{{"shell-libs/ie_ver", "3"}, {"shell-libs/cef_ver", "5"}, {"web/web_plugin_ver", "2"}},
         {{"shell-libs/ie_ver", "3"}, {"shell-libs/cef_ver", "5"}, {"web/web_plugin_ver", "2"}},
         ""},
        // Only the Chromium runtime, compared as numbers.
        {{{"shell-libs/ie_ver", "3"}, {"shell-libs/cef_ver", "4"}, {"web/web_plugin_ver", "2"}},
         {{"shell-libs/ie_ver", "03"}, {"shell-libs/cef_ver", "05"}, {"web/web_plugin_ver", "2"}},
         "cef.lib.pkg"},
        // Missing local versions count as 0; the server's non-numbers too.
        {{},
         {{"shell-libs/ie_ver", "1"}, {"shell-libs/cef_ver", "abc"}, {"web/web_plugin_ver", "1"}},
         "ie.lib.pkg,plugin.lib.pkg"},
        // A newer local version is not downgraded.
        {{{"web/web_plugin_ver", "9"}}, {{"web/web_plugin_ver", "8"}, {"shell-libs/cef_ver", "-1"}}, ""},
        // The same key in another section does not count.
        {{}, {{"shell/ie_ver", "4"}, {"web/cef_ver", "4"}}, ""},
    };
    for (const auto& r : rows) {
        const auto updates = shell::plan_lib_updates(lookup(r.local), lookup(r.server));
        EXPECT_EQ(files_of(updates), r.files);
    }
}

TEST(LibUpdates, CarriesServerVersionAsIntegerAndAddress)
{
    // Local "abc" reads as 0 and server "12x" as 12 from its leading digits. ie is absent on both
    // sides, so only cef and the plugin are planned, in that order.
    const settings local = {{"web/web_plugin_ver", "abc"}};
    const settings server = {{"shell-libs/cef_ver", "05"},
                             {"shell-libs/cef_url", "http://h/cef.pkg"},
                             {"web/web_plugin_ver", "12x"},
                             {"web/web_plugin_download_url", "http://h/plugin.pkg"}};
    const auto updates = shell::plan_lib_updates(lookup(local), lookup(server));
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].server_ver, 5);
    EXPECT_EQ(updates[0].local_ver, 0);
    EXPECT_EQ(updates[0].url, "http://h/cef.pkg");
    EXPECT_EQ(std::to_string(updates[1].server_ver), "12");
    EXPECT_EQ(updates[1].url, "http://h/plugin.pkg");
    // updates_plugin is true only when the plugin package is in the plan; cef alone gives false.
    EXPECT_TRUE(shell::updates_plugin(updates));
    EXPECT_FALSE(shell::updates_plugin({updates[0]}));
}

}  // namespace
