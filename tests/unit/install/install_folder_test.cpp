/*
 * Checks how the installer picks a folder for a game. From a list of drive candidates it takes a
 * fixed root, and it reuses a same-named folder only when that folder is empty or already holds a
 * loadable installation of the same game. Otherwise it tries suffixed names, and it reports a
 * fixed text when no name or no fixed drive is left. Candidates are passed in by hand, except in
 * one test that reads the machine's real list. A fixture writes uninstall-registry values so that
 * registered_install_dir can be checked against folders on disk.
 */
#include "install/install_folder.h"

#include <gtest/gtest.h>

#include "foundation/config_keys.h"
#include "foundation/win_utils.h"
#include "tests/unit/install/install_test_support.h"
#include "tests/unit/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using install_test::make_installation;
using install_test::write_file;
using test_support::temp_folder;

// The first candidate has far more free space but is not fixed, so every choice in these tests
// must land under the temporary root, the only fixed candidate.
std::vector<shell::drive_candidate> one_root(const fs::path& root)
{
    return {{L"d:\\", false, true, 1ull << 40}, {root.wstring(), true, true, 1ull << 30}};
}

TEST(InstallFolder, NewFolderUnderTheChosenRoot)
{
    temp_folder t;
    const auto choice = shell::choose_install_folder("My Game", 0, one_root(t.path()));
    EXPECT_EQ(choice.error, "");
    EXPECT_EQ(fs::path(choice.dir), t.path() / L"My Game");
    EXPECT_TRUE(choice.created);
    EXPECT_TRUE(fs::is_directory(choice.dir));
}

TEST(InstallFolder, ExistingFolderOnlyWhenEmptyOrAnEarlierInstallation)
{
    // Each row holds a case name, a step that builds that case at <root>\G1, the folder name
    // expected back, and whether that folder is expected to be newly made.
    struct row {
        const char* what;
        void (*prepare)(const fs::path& dir);
        const wchar_t* chosen;
        bool created;
    } rows[] = {
        {"a file of that name", [](const fs::path& d) { write_file(d, "x"); }, L"G1_webgame", true},
        {"someone else's folder",
         [](const fs::path& d) { write_file(d / L"data" / L"save.bin", "precious"); }, L"G1_webgame", true},
        {"an empty folder", [](const fs::path& d) { fs::create_directories(d); }, L"G1", false},
        {"an earlier installation",
         [](const fs::path& d) { make_installation(d, "G1", "[game]\npkg_ver=7\n"); }, L"G1", false},
        {"another game's installation", [](const fs::path& d) { make_installation(d, "G2"); }, L"G1_webgame",
         true},
        {"a launcher without config.ini", [](const fs::path& d) { write_file(d / L"ruzevod.exe", "exe"); },
         L"G1_webgame", true},
        {"config.ini that does not load", [](const fs::path& d) { make_installation(d, "G1", "bad line\n"); },
         L"G1_webgame", true},
    };
    for (const auto& r : rows) {
        // Each row gets a fresh temporary root, so nothing left by one row can decide the next.
        temp_folder t;
        r.prepare(t.path() / L"G1");
        // save.bin is read before and after, so a choice that reuses or clears someone else's
        // folder shows up as changed bytes.
        const auto before = install_test::read_file(t.path() / L"G1" / L"data" / L"save.bin");
        const auto choice = shell::choose_install_folder("G1", 0, one_root(t.path()));
        EXPECT_EQ(fs::path(choice.dir), t.path() / r.chosen) << r.what;
        EXPECT_EQ(choice.created, r.created) << r.what;
        EXPECT_EQ(install_test::read_file(t.path() / L"G1" / L"data" / L"save.bin"), before) << r.what;
    }
}

TEST(InstallFolder, EverySuffixTakenOrNoFixedDrive)
{
    temp_folder t;
    // Files at the plain name and at each of the four suffixed names leave no name free to take.
    for (const wchar_t* name : {L"G1", L"G1_webgame", L"G1_wg", L"G1_x86", L"G1_win32"})
        write_file(t.path() / name, "x");
    const auto choice = shell::choose_install_folder("G1", 0, one_root(t.path()));
    EXPECT_EQ(choice.dir, L"");
    EXPECT_EQ(choice.error, shell::no_install_path_text);

    // The only candidate is not fixed, so the chooser fails on the drive rule whatever free space
    // is reported.
    const auto none = shell::choose_install_folder("G1", 0, {{t.path().wstring(), false, true, 1ull << 40}});
    EXPECT_EQ(none.dir, L"");
    EXPECT_EQ(none.error, shell::no_fixed_drive_text);
    EXPECT_FALSE(fs::exists(t.path() / L"G1_suffix"));
}

TEST(InstallFolder, RealCandidatesAreTheSixRootsInOrder)
{
    // Reads the machine's real drives, so this test depends on the environment it runs in.
    const auto candidates = shell::query_install_candidates();
    ASSERT_EQ(candidates.size(), 6u);
    EXPECT_EQ(candidates[0].root, L"d:\\");
    EXPECT_EQ(candidates[1].root, utils::get_appdata_dir(L"d:\\"));
    EXPECT_EQ(candidates[5].root, L"h:\\");
    // The application-data folder's drive is the prefix's fixed C: drive.
    EXPECT_TRUE(candidates[1].fixed);
    EXPECT_TRUE(candidates[1].free_known);
}

class RegisteredInstall : public testing::Test {
protected:
    // Writes the two values registered_install_dir reads into the test's own uninstall key; each
    // call overwrites both.
    void record(const std::wstring& publisher, const std::wstring& display_icon)
    {
        ASSERT_TRUE(utils::reg_write_values(entry_.key(),
                                            {{L"Publisher", publisher}, {L"DisplayIcon", display_icon}}));
    }
    install_test::test_entry entry_{"reuse"};
    temp_folder t_;
};

TEST_F(RegisteredInstall, FolderWithASpaceIsFoundAgain)
{
    const fs::path dir = t_.path() / L"My Game";
    make_installation(dir, entry_.name());
    // DisplayIcon is the launcher path followed by " web" without quotes, so the space in the
    // folder name must not be taken as the end of the path.
    record(cfg::names::publisher, (dir / L"ruzevod.exe").wstring() + L" web");
    EXPECT_EQ(fs::path(shell::registered_install_dir(entry_.name())), dir);
}

TEST_F(RegisteredInstall, OnlyOurEntryNamingAnInstallationOfThisGame)
{
    const fs::path dir = t_.path() / L"My Game";
    const std::wstring icon = (dir / L"ruzevod.exe").wstring() + L" web";
    // Cut at the first space, the entry named "<temp>\My", whose parent exists.
    make_installation(dir, entry_.name());
    // A publisher other than ours is enough on its own to ignore the entry, even though the path
    // names a real installation.
    record(L"Another Company", icon);
    EXPECT_EQ(shell::registered_install_dir(entry_.name()), L"");

    record(cfg::names::publisher, L"");
    EXPECT_EQ(shell::registered_install_dir(entry_.name()), L"");

    record(cfg::names::publisher, L"ruzevod.exe web");  // not a full path
    EXPECT_EQ(shell::registered_install_dir(entry_.name()), L"");

    // From here the steps build on each other: the entry is ours and points at dir, so only what
    // is on disk decides the result.
    record(cfg::names::publisher, icon);
    // Installs another game at the same folder, so the entry no longer names an installation of
    // this game.
    make_installation(dir, "SomeOtherGame");
    EXPECT_EQ(shell::registered_install_dir(entry_.name()), L"");

    // With the folder gone, the entry names nothing on disk.
    fs::remove_all(dir);
    EXPECT_EQ(shell::registered_install_dir(entry_.name()), L"");
}

}  // namespace
