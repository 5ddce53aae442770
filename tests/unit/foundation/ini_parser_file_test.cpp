/*
 * Tests the file side of ini_parser. from_file on a missing path records an error and falls back
 * to defaults. save writes the serialized text through a ".tmp" sibling that is gone afterwards. A
 * parser whose load failed refuses to save. A save that fails at either the temporary file or the
 * replacement leaves the existing file as it was.
 */
#include "foundation/ini_parser.h"

#include "foundation/win_handle.h"
#include "tests/unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ini_parser_file, open_failure_text)
{
    test_support::temp_folder dir;
    // The non-ASCII folder does not exist, so the error must carry the path as UTF-8.
    const auto missing = dir / L"\u4e2d" / L"config.ini";
    auto ini = ini_parser::from_file(missing);
    const std::u8string utf8 = missing.u8string();
    // The path follows the fixed text directly, with no separator.
    EXPECT_EQ(ini->error, "open file failed!" + std::string(utf8.begin(), utf8.end()));
    EXPECT_EQ(ini->get("s", "k", "def"), "def");
}

TEST(ini_parser_file, save_and_load_round_trip)
{
    test_support::temp_folder dir;
    const auto path = dir / L"config.ini";
    test_support::write_file(path, "[shell]\r\nshell_ver=3\r\n; note\r\n[game]\r\nname=x\r\n");
    auto ini = ini_parser::from_file(path);
    ASSERT_EQ(ini->error, "");
    ASSERT_TRUE(ini->set("game", "pkg_ver", "12"));
    std::string err;
    ASSERT_TRUE(ini->save(path, &err)) << err;
    // Sections and keys come out sorted, CRLF becomes LF, the comment is dropped and each section
    // ends with a blank line.
    EXPECT_EQ(test_support::read_file(path), "[game]\nname=x\npkg_ver=12\n\n[shell]\nshell_ver=3\n\n");
    EXPECT_FALSE(std::filesystem::exists(dir / L"config.ini.tmp"));

    // A new file is created the same way.
    ASSERT_TRUE(ini_parser::from_text("[a]\nb=c\n")->save(dir / L"new.ini", &err)) << err;
    EXPECT_EQ(test_support::read_file(dir / L"new.ini"), "[a]\nb=c\n\n");
}

TEST(ini_parser_file, failed_load_is_never_written_back)
{
    test_support::temp_folder dir;
    const auto path = dir / L"config.ini";
    const std::string original = "[s]\na=1\nb =2\nc=3\n";
    test_support::write_file(path, original);
    auto ini = ini_parser::from_file(path);
    ASSERT_EQ(ini->error, "error format: b =2");
    std::string err;
    // The load error is passed on through err, and the partly read settings never overwrite the
    // file.
    EXPECT_FALSE(ini->save(path, &err));
    EXPECT_NE(err.find("error format: b =2"), std::string::npos) << err;
    EXPECT_EQ(test_support::read_file(path), original);

    auto missing = ini_parser::from_file(dir / L"missing.ini");
    // A parser for a missing file refuses too, and creates nothing.
    EXPECT_FALSE(missing->save(dir / L"missing.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / L"missing.ini"));
}

TEST(ini_parser_file, failed_save_leaves_old_file_intact)
{
    test_support::temp_folder dir;
    const std::string original = "[s]\nold=1\n\n";
    auto ini = ini_parser::from_text("[s]\nnew=2\n");

    // The temporary file cannot be created.
    const auto blocked = dir / L"blocked.ini";
    test_support::write_file(blocked, original);
    // A folder at the ".tmp" path blocks the temporary file from being made.
    std::filesystem::create_directory(dir / L"blocked.ini.tmp");
    std::string err;
    EXPECT_FALSE(ini->save(blocked, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(test_support::read_file(blocked), original);

    // The replacement is refused while another program holds the file open
    // without sharing it: the old file is kept and the temporary removed.
    const auto held = dir / L"held.ini";
    test_support::write_file(held, original);
    {
        // Share mode 0 denies all other access, so replacing the file must fail while this handle
        // is open.
        raii::unique_hfile holder(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder);
        err.clear();
        EXPECT_FALSE(ini->save(held, &err));
        // The error names the target file.
        EXPECT_NE(err.find("held.ini"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(dir / L"held.ini.tmp"));
    }
    // Read only after the holder's scope closes the handle.
    EXPECT_EQ(test_support::read_file(held), original);
}

}  // namespace
