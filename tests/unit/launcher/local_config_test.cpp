/*
 * Tests shell::read_local_config: what it loads from config.ini and whether it reports the file as
 * safe to save back. A missing file gives an empty config that may be written. A line that is
 * neither a section nor a key=value pair sets the error "error format: <line>", clears writable,
 * and makes save refuse, so the file keeps every line, even those after the bad one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "foundation/ini_parser.h"
#include "launcher/start_loader.h"
#include "tests/unit/support/temp_folder.h"

namespace {

std::string read(const std::filesystem::path& p)
{
    // Binary mode, so the saved text is compared with its newlines exactly as written.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LocalConfig, MissingFileStartsEmptyAndMayBeWritten)
{
    test_support::temp_folder dir;
    bool writable = false;
    auto cfg = shell::read_local_config(dir.path() / L"config.ini", writable);
    EXPECT_TRUE(writable);
    EXPECT_TRUE(cfg->error.empty());
    EXPECT_EQ(cfg->get("game", "name", "none"), "none");
    cfg->set("game", "name", "x");
    EXPECT_TRUE(cfg->save(dir.path() / L"config.ini"));
    // The saved form puts a blank line after each section's keys.
    EXPECT_EQ(read(dir.path() / L"config.ini"), "[game]\nname=x\n\n");
}

TEST(LocalConfig, BadFileIsNeverWrittenBack)
{
    test_support::temp_folder dir;
    const auto file = dir.path() / L"config.ini";
    const std::string text = "[game]\nname=a\nthis line is bad\n[shell]\nshell_ver=7\n";
    std::ofstream(file, std::ios::binary) << text;
    // Preset to true so the test shows the call clears it.
    bool writable = true;
    auto cfg = shell::read_local_config(file, writable);
    EXPECT_FALSE(writable);
    EXPECT_EQ(cfg->error, "error format: this line is bad");
    cfg->set("shell-skin", "icon_url", "http://x/i.ico");
    EXPECT_FALSE(cfg->save(file));
    EXPECT_EQ(read(file), text) << "the lines after the bad one survive";
}

TEST(LocalConfig, GoodFileIsWritable)
{
    test_support::temp_folder dir;
    const auto file = dir.path() / L"config.ini";
    std::ofstream(file, std::ios::binary) << "[game]\nname=a\n";
    // Preset to false so the test shows the call sets it.
    bool writable = false;
    auto cfg = shell::read_local_config(file, writable);
    EXPECT_TRUE(writable);
    EXPECT_EQ(cfg->get("game", "name", ""), "a");
}

}  // namespace
