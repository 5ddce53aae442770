/*
 * Tests the shell self-update routines against real files in a temporary folder per test. The
 * version helper and check_staged_build are tested as checks on a staged executable.
 * swap_in_staged_build is tested by building an installed folder and a staging folder, swapping,
 * and reading file contents back to see which build won and whether the previous executable
 * survives as a ".last" copy. Some files are held open with a read-only share mode so that the
 * moves fail, which shows that a failed swap leaves the old build in place. restore_previous_build
 * is called after a successful swap, because it needs the ".last" file that the swap leaves
 * behind.
 */
#include "launcher/self_replace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/win_handle.h"

namespace {

namespace fs = std::filesystem;

TEST(ShellVer, LastComponentOfTheFileVersion)
{
    EXPECT_EQ(shell::shell_ver_of_file_version("1.0.0.7"), "7");
    EXPECT_EQ(shell::shell_ver_of_file_version("1.0"), "0");
    EXPECT_EQ(shell::shell_ver_of_file_version("12"), "12");
}

// Returns "<missing>" rather than "" when the file cannot be opened, so an absent file and an
// empty file compare differently in the assertions.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return "<missing>";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text)
{
    // Creates the parent folders first, so a test can write a nested path such as libs/sub/b.dat
    // in one call.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file held open the way a running program or a loaded library holds it:
// it can be read, not written, renamed or deleted.
raii::unique_hfile hold(const fs::path& p)
{
    // The handle shares only FILE_SHARE_READ. While it lives, any other open that asks for write
    // or delete access fails with a sharing violation, and moving or overwriting the file needs
    // that access.
    return raii::unique_hfile(
        CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

class SelfReplace : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // The counter is static, so it keeps counting across tests in the process. Together with
        // the process id it gives each test its own folder, even if an earlier TearDown left files
        // behind.
        static int counter = 0;
        dir_ = fs::path(base) / (L"self_replace_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                 std::to_wstring(++counter));
        // The staging folder comes from self_pkg_staging_dir, so the tests use the same layout as
        // the code under test.
        staging_ = shell::self_pkg_staging_dir(dir_);
        fs::create_directories(staging_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // Uses the error_code overload so that TearDown does not throw when a file is still locked
        // or already gone.
        fs::remove_all(dir_, ec);
    }

    fs::path dir_, staging_;
};

TEST_F(SelfReplace, StagedBuildMustHoldTheExecutableAtLeastAtTheServerVersion)
{
    write_file(staging_ / L"ruzevod.exe", "new");
    struct row {
        const char* shell_name;
        const char* file_version;
        const char* server_ver;
        bool ok;
    } rows[] = {
        {"ruzevod.exe", "1.0.0.7", "7", true},
        {"ruzevod.exe", "1.0.0.8", "7", true},
        {"ruzevod.exe", "1.0.0.7", "07", true},
        {"ruzevod.exe", "1.0.0.6", "7", false},
        // Without a version resource the build reads as 0.
        {"ruzevod.exe", "1.0", "7", false},
        {"ruzevod.exe", "1.0", "", true},
        {"other.exe", "1.0.0.7", "7", false},
        {"", "1.0.0.7", "7", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::check_staged_build(staging_, r.shell_name, r.file_version, r.server_ver).empty(),
                  r.ok)
            << r.shell_name << " " << r.file_version << " vs " << r.server_ver;
    // A folder of that name is not an executable.
    fs::create_directories(staging_ / L"dir.exe");
    EXPECT_FALSE(shell::check_staged_build(staging_, "dir.exe", "1.0.0.7", "7").empty());
}

TEST_F(SelfReplace, SameNameKeepsTheOldBuildAsLast)
{
    // Installed folder: old executable, an older .last and an old library. Staging: the new
    // executable, a replacement library and a new nested file.
    write_file(dir_ / L"ruzevod.exe", "old");
    write_file(dir_ / L"ruzevod.exe.last", "older");
    write_file(dir_ / L"libs" / L"a.dll", "old lib");
    write_file(staging_ / L"ruzevod.exe", "new");
    write_file(staging_ / L"libs" / L"a.dll", "new lib");
    write_file(staging_ / L"libs" / L"sub" / L"b.dat", "added");

    // The arguments are the install folder, the running executable's name, the executable's name
    // inside the package and the staging folder. "" means success.
    EXPECT_EQ(shell::swap_in_staged_build(dir_, "ruzevod.exe", "ruzevod.exe", staging_), "");
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "new");
    // The earlier .last ("older") is replaced by the build that was running, so only one step of
    // rollback is kept.
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe.last"), "old");
    EXPECT_EQ(read_file(dir_ / L"libs" / L"a.dll"), "new lib");
    // Files that exist only in staging are added, nested folders included.
    EXPECT_EQ(read_file(dir_ / L"libs" / L"sub" / L"b.dat"), "added");
}

TEST_F(SelfReplace, OtherNameTakesThePackagedExecutable)
{
    write_file(dir_ / L"hallgame_shell.exe", "old");
    write_file(staging_ / L"ruzevod.exe", "new");
    // The staged file that carries the running name is decoy content and must not be installed.
    write_file(staging_ / L"hallgame_shell.exe", "packaged under the running name");

    // The running name differs from the package name. The package's ruzevod.exe is installed under
    // the running name.
    EXPECT_EQ(shell::swap_in_staged_build(dir_, "hallgame_shell.exe", "ruzevod.exe", staging_), "");
    EXPECT_EQ(read_file(dir_ / L"hallgame_shell.exe"), "new");
    EXPECT_EQ(read_file(dir_ / L"hallgame_shell.exe.last"), "old");
}

TEST_F(SelfReplace, ExecutableThatCannotBeMovedAsideChangesNothing)
{
    write_file(dir_ / L"ruzevod.exe", "old");
    write_file(dir_ / L"libs" / L"a.dll", "old lib");
    write_file(staging_ / L"ruzevod.exe", "new");
    write_file(staging_ / L"libs" / L"a.dll", "new lib");
    // The executable cannot be moved aside while it is held. Because the library also stays old
    // and no .last appears, the test requires that nothing is moved before the executable is.
    auto held = hold(dir_ / L"ruzevod.exe");
    ASSERT_TRUE(held);

    EXPECT_NE(shell::swap_in_staged_build(dir_, "ruzevod.exe", "ruzevod.exe", staging_), "");
    held.reset();
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "old");
    EXPECT_EQ(read_file(dir_ / L"libs" / L"a.dll"), "old lib");
    EXPECT_FALSE(fs::exists(dir_ / L"ruzevod.exe.last"));
}

TEST_F(SelfReplace, FailedFileMovePutsTheOldExecutableBack)
{
    write_file(dir_ / L"ruzevod.exe", "old");
    write_file(dir_ / L"libs" / L"a.dll", "old lib");
    write_file(staging_ / L"ruzevod.exe", "new");
    write_file(staging_ / L"libs" / L"a.dll", "new lib");
    // Holding only the library lets the executable move aside, and then the library move fails.
    // The error must name a.dll, and the old executable must be back in place.
    auto held = hold(dir_ / L"libs" / L"a.dll");
    ASSERT_TRUE(held);

    const std::string err = shell::swap_in_staged_build(dir_, "ruzevod.exe", "ruzevod.exe", staging_);
    held.reset();
    EXPECT_NE(err.find("a.dll"), std::string::npos) << err;
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "old");
    EXPECT_EQ(read_file(dir_ / L"libs" / L"a.dll"), "old lib");
}

// Runs a successful swap first, because restore needs the .last file that the swap leaves.
TEST_F(SelfReplace, RestoreBringsTheLastBuildBack)
{
    write_file(dir_ / L"ruzevod.exe", "old");
    write_file(staging_ / L"ruzevod.exe", "new");
    ASSERT_EQ(shell::swap_in_staged_build(dir_, "ruzevod.exe", "ruzevod.exe", staging_), "");
    // restore moves .last back over the executable and returns true. The second call finds no
    // .last and returns false.
    EXPECT_TRUE(shell::restore_previous_build(dir_, "ruzevod.exe"));
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "old");
    EXPECT_FALSE(fs::exists(dir_ / L"ruzevod.exe.last"));
    EXPECT_FALSE(shell::restore_previous_build(dir_, "ruzevod.exe"));
}

}  // namespace
