/*
 * Tests register_install, which copies the running installer into the install folder as launcher
 * and uninstaller, writes the uninstall registry entry, and can make a desktop shortcut. It also
 * records its work in the [shell-uninstall] section of config.ini. Each step is logged in an
 * install_changes object whose roll_back undoes it. The tests check the final state, then often
 * roll back and compare with what was there before. The fixture works on a temporary folder, a
 * test registry entry and the real desktop, and names the shortcut with the process id.
 * set_checked, which guards values written to config.ini, is tested last.
 */
#include "install/install_registration.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include "foundation/config_keys.h"
#include "foundation/ini_parser.h"
#include "foundation/str_util.h"
#include "foundation/win_handle.h"
#include "foundation/win_utils.h"
#include "tests/unit/install/install_test_support.h"
#include "tests/unit/support/shortcut_fields.h"
#include "tests/unit/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using install_test::read_file;
using install_test::write_file;

using test_support::read_shortcut;

class Registration : public testing::Test {
protected:
    // Shortcuts are made and read through COM, so each test runs with COM initialised on its
    // thread.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override
    {
        std::error_code ec;
        // The shortcut lies on the user's real desktop, outside the temporary folder, so it is
        // removed here even when a test fails.
        fs::remove(shortcut(), ec);
        CoUninitialize();
    }

    // prompt is false in every request, which is why config.ini is expected to record "false".
    shell::registration_request request(bool desktop_link = true)
    {
        shell::registration_request r;
        r.install_dir = dir_.wstring();
        r.install_name = entry_.name();
        r.display_name = display_name_;
        r.shortcut_text = L"web";
        r.source_exe = source_.wstring();
        r.desktop_link = desktop_link;
        r.prompt = false;
        return r;
    }
    fs::path shortcut() const { return fs::path(shell::desktop_folder()) / (display_name_ + L".lnk"); }
    std::vector<std::wstring> values() const
    {
        // Values come back in the order of uninstall_value_names; a value the entry lacks reads as
        // an empty string, which is how the tests tell absent from present.
        return utils::reg_read_values(
            entry_.key(), {std::begin(shell::uninstall_value_names), std::end(shell::uninstall_value_names)});
    }
    std::shared_ptr<ini_parser> config() const { return ini_parser::from_file(dir_ / L"config.ini"); }

    install_test::test_entry entry_{"reg"};
    test_support::temp_folder t_;
    fs::path dir_ = t_.path() / L"My Game";
    fs::path source_ = t_.path() / L"mygame-web.exe";
    // The process id keeps the shortcuts of parallel runs apart on the shared desktop.
    std::wstring display_name_ = L"RzUnit Game " + std::to_wstring(GetCurrentProcessId());
};

TEST_F(Registration, CopiesEntryShortcutAndRecord)
{
    fs::create_directories(dir_);
    write_file(source_, "the installer's bytes");
    shell::install_changes changes;
    ASSERT_EQ(shell::register_install(request(), changes), "");

    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "the installer's bytes");
    EXPECT_EQ(read_file(dir_ / L"uninstall.exe"), "the installer's bytes");
    // The copy must leave no temporary file named after the launcher.
    EXPECT_FALSE(fs::exists(dir_ / L"ruzevod.exe.tmp"));

    const std::wstring launcher = (dir_ / L"ruzevod.exe").wstring();
    const auto v = values();
    EXPECT_EQ(v[0], launcher + L" web");
    EXPECT_EQ(v[1], display_name_);
    EXPECT_EQ(v[2], L"1.0");  // no version resource
    EXPECT_EQ(v[3], cfg::names::publisher);
    // The quotes are needed because dir_ contains a space.
    EXPECT_EQ(v[4], L"\"" + (dir_ / L"uninstall.exe").wstring() + L"\"");  // a space in the path

    const auto f = read_shortcut(shortcut().wstring());
    EXPECT_EQ(fs::path(f.path), fs::path(launcher));
    EXPECT_EQ(f.args, L"web");
    EXPECT_EQ(fs::path(f.dir), dir_);

    const auto ini = config();
    ASSERT_EQ(ini->error, "");
    const auto get = [&](const std::string& key) { return ini->get("shell-uninstall", key, "<none>"); };
    EXPECT_EQ(get("install_name"), entry_.name());
    EXPECT_EQ(get("desktop_link"), str_util::from_wide(shortcut().wstring()));
    EXPECT_EQ(get("reg_path"), "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + entry_.name());
    EXPECT_EQ(get("install_files"), "libs,res,skin,log,tmp,config.ini,ruzevod.exe,uninstall.exe");
    EXPECT_EQ(get("prompt"), "false");
}

TEST_F(Registration, AgainKeepsOtherKeysAndReplacesTheExecutables)
{
    // The config holds a key of another section and a desktop_link from an earlier run; both must
    // survive a run that asks for no shortcut.
    write_file(dir_ / L"config.ini", "[game]\npkg_ver=12\n[shell-uninstall]\ndesktop_link=C:\\old.lnk\n");
    write_file(dir_ / L"ruzevod.exe", "old build");
    write_file(source_, "new build");
    shell::install_changes changes;
    ASSERT_EQ(shell::register_install(request(false), changes), "");
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "new build");
    EXPECT_EQ(read_file(dir_ / L"uninstall.exe"), "new build");
    const auto ini = config();
    EXPECT_EQ(ini->get("game", "pkg_ver", ""), "12");
    EXPECT_EQ(ini->get("shell-uninstall", "desktop_link", ""), "C:\\old.lnk");  // no shortcut asked for
    EXPECT_EQ(ini->get("shell-uninstall", "prompt", ""), "false");
    EXPECT_FALSE(fs::exists(shortcut()));
}

TEST_F(Registration, CopiesOfAReadOnlyInstallerAreNotReadOnly)
{
    // Started from a disc or a read-only share; the second run finds the
    // read-only copies an earlier build made.
    write_file(source_, "read-only build");
    ASSERT_TRUE(SetFileAttributesW(source_.c_str(), FILE_ATTRIBUTE_READONLY));
    for (const std::string run : {"install", "reinstall over read-only copies"}) {
        if (run != "install") {
            for (const wchar_t* exe : {L"ruzevod.exe", L"uninstall.exe"}) {
                // Clears read-only first so that write_file can replace the earlier copy.
                SetFileAttributesW((dir_ / exe).c_str(), FILE_ATTRIBUTE_NORMAL);
                write_file(dir_ / exe, "old build");
                ASSERT_TRUE(SetFileAttributesW((dir_ / exe).c_str(), FILE_ATTRIBUTE_READONLY));
            }
        }
        fs::create_directories(dir_);
        shell::install_changes changes;
        // On the second pass this succeeds only if register_install can overwrite read-only files.
        ASSERT_EQ(shell::register_install(request(false), changes), "") << run;
        for (const wchar_t* exe : {L"ruzevod.exe", L"uninstall.exe"}) {
            EXPECT_EQ(read_file(dir_ / exe), "read-only build") << run;
            const DWORD attrs = GetFileAttributesW((dir_ / exe).c_str());
            EXPECT_FALSE(attrs & FILE_ATTRIBUTE_READONLY) << run << ": " << str_util::utf8(exe);
        }
    }
}

TEST_F(Registration, ReinstallLeavesOneShortcutOfItsOwnAndRollBackPutsTheEarlierOneBack)
{
    // An earlier run took "<name> (2)" beside a player's shortcut of the plain
    // name, which has gone since; the record may also name a player's file.
    const fs::path earlier =
        fs::path(shell::desktop_folder()) / (shell::numbered_shortcut_name(display_name_, 2) + L".lnk");
    const struct {
        const char* what;
        bool ours;
        bool read_only;
        bool held;  // open without delete sharing, as another program may hold it
    } rows[] = {
        {"our earlier shortcut", true, false, false},
        {"our earlier shortcut, read-only", true, true, false},
        {"our earlier shortcut, held open", true, false, true},
        {"our earlier shortcut, read-only and held open", true, true, true},
        {"a player's file at the recorded name", false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        write_file(source_, "exe");
        write_file(dir_ / L"ruzevod.exe", "old build");
        if (r.ours)
            ASSERT_TRUE(
                utils::save_shortcut(earlier.wstring(), (dir_ / L"ruzevod.exe").wstring(), L"web", L""));
        else
            write_file(earlier, "the player's own");
        const std::string earlier_bytes = read_file(earlier);
        const DWORD earlier_attrs = r.read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
        ASSERT_TRUE(SetFileAttributesW(earlier.c_str(), earlier_attrs));
        // Each row writes a record that points at earlier, so register_install meets it as the
        // shortcut of a previous run and must decide whether it really is one.
        write_file(dir_ / L"config.ini", "[shell-uninstall]\ninstall_name=" + entry_.name() +
                                             "\ndesktop_link=" + str_util::utf8(earlier) + "\n");

        shell::install_changes changes;
        {
            // The handle is opened with read sharing only, so deleting or renaming earlier fails
            // while it is open; the scope closes it before the checks and the roll-back.
            raii::unique_hfile holder;
            if (r.held)
                holder.reset(CreateFileW(earlier.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_EQ(shell::register_install(request(), changes), "");
        }
        // One shortcut of ours on the desktop, the recorded one: the new one
        // when the earlier could go, else the earlier one.
        const bool moved = r.ours && !r.held;
        // Ours and free: earlier is deleted and the new plain shortcut is recorded. Ours but held:
        // earlier is kept and recorded, and no new shortcut is made. A player's file: it is left
        // alone and the new shortcut is recorded.
        const fs::path recorded = r.ours && r.held ? earlier : shortcut();
        EXPECT_EQ(config()->get("shell-uninstall", "desktop_link", ""), str_util::utf8(recorded));
        EXPECT_EQ(fs::exists(shortcut()), !(r.ours && r.held));
        EXPECT_EQ(fs::exists(earlier), !moved);
        // A kept file must keep its bytes and its read-only bit.
        if (!moved) {
            EXPECT_EQ(read_file(earlier), earlier_bytes);
            EXPECT_EQ(GetFileAttributesW(earlier.c_str()) & FILE_ATTRIBUTE_READONLY,
                      earlier_attrs & FILE_ATTRIBUTE_READONLY);
        }

        // Roll-back removes the new shortcut and puts earlier back, with its bytes and read-only
        // bit, in the cases where it had been deleted.
        changes.roll_back();
        EXPECT_FALSE(fs::exists(shortcut()));
        EXPECT_EQ(read_file(earlier), earlier_bytes);
        EXPECT_EQ(GetFileAttributesW(earlier.c_str()) & FILE_ATTRIBUTE_READONLY,
                  earlier_attrs & FILE_ATTRIBUTE_READONLY);
        // Clears read-only so that remove works and the next row starts without earlier.
        SetFileAttributesW(earlier.c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove(earlier);
    }
}

TEST_F(Registration, FailedCopyRegistersNothing)
{
    fs::create_directories(dir_);
    shell::install_changes changes;
    // source_ is never written in this test, so the copy step fails first.
    const std::string err = shell::register_install(request(), changes);  // no source file
    // rfind from position 0 checks that the error begins with "copy file ".
    EXPECT_EQ(err.rfind("copy file ", 0), 0u) << err;
    EXPECT_FALSE(entry_.key_exists());
    EXPECT_FALSE(fs::exists(dir_ / L"config.ini"));
    EXPECT_FALSE(fs::exists(shortcut()));
    changes.roll_back();
    // dir_ was made by the test and never passed to created_folder, so roll-back leaves the folder
    // itself, now empty.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Registration, ConfigThatDoesNotLoadIsNeverRewritten)
{
    const std::string text = "[game]\npkg_ver=3\nthis line is bad\n[shell]\nshell_ver=2\n";
    write_file(dir_ / L"config.ini", text);
    write_file(source_, "exe");
    shell::install_changes changes;
    // The load check on config.ini comes before any copy, so no launcher exists and changes holds
    // nothing to undo.
    EXPECT_NE(shell::register_install(request(), changes), "");
    EXPECT_EQ(read_file(dir_ / L"config.ini"), text);
    EXPECT_FALSE(fs::exists(dir_ / L"ruzevod.exe"));
    EXPECT_FALSE(entry_.key_exists());
    EXPECT_TRUE(changes.empty());
}

TEST_F(Registration, RefusedRecordIsRolledBackToTheEarlierInstallation)
{
    // A shortcut path that config.ini cannot hold: the refusal is reported and
    // the entry, the record and the shortcut are as they were.
    display_name_ = L"RzUnit #" + std::to_wstring(GetCurrentProcessId());
    const std::string old_config =
        "[game]\npkg_ver=12\n[shell-uninstall]\ninstall_name=" + entry_.name() + "\n";
    write_file(dir_ / L"config.ini", old_config);
    write_file(source_, "exe");
    // The entry already exists with our publisher, so register_install may write it, and its
    // earlier DisplayName gives roll-back something to restore.
    ASSERT_TRUE(utils::reg_write_values(
        entry_.key(), {{L"DisplayName", L"Old name"}, {L"Publisher", cfg::names::publisher}}));

    shell::install_changes changes;
    // The display name now holds '#', and writing the shortcut path as desktop_link is refused
    // after the shortcut has been made.
    const std::string err = shell::register_install(request(), changes);
    EXPECT_NE(err.find("desktop_link"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(shortcut()));  // made before the refusal
    changes.roll_back();

    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_EQ(read_file(dir_ / L"config.ini"), old_config);
    const auto v = values();
    EXPECT_EQ(v[1], L"Old name");
    EXPECT_EQ(v[0], L"");  // values the entry did not have are gone again
    EXPECT_EQ(v[4], L"");
    // uninstall.exe did not exist before, so roll-back removes the copy.
    EXPECT_FALSE(fs::exists(dir_ / L"uninstall.exe"));
}

TEST_F(Registration, EntryOfAnotherProgramIsNeverWritten)
{
    write_file(source_, "exe");
    fs::create_directories(dir_);
    // The publisher differs from ours, so the entry belongs to another program.
    const std::vector<std::pair<std::wstring, std::wstring>> other = {
        {L"DisplayName", L"Other App"},
        {L"Publisher", L"Other Corp"},
        {L"UninstallString", L"C:\\Other\\unins.exe"}};
    ASSERT_TRUE(utils::reg_write_values(entry_.key(), other));

    shell::install_changes changes;
    const std::string err = shell::register_install(request(), changes);
    EXPECT_NE(err.find("another program: \"Other App\" (Publisher \"Other Corp\")"), std::string::npos)
        << err;
    // The ownership check comes before any copy or write, so there is nothing to roll back.
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_FALSE(fs::exists(shortcut()));
    const auto v = values();
    // Every value is as written; indices 0 and 2 were never set.
    EXPECT_EQ(v, (std::vector<std::wstring>{L"", L"Other App", L"", L"Other Corp", L"C:\\Other\\unins.exe"}));
}

TEST_F(Registration, RollBackOfAFreshInstallationLeavesNothing)
{
    write_file(source_, "exe");
    shell::install_changes changes;
    fs::create_directories(dir_);
    // Registers dir_ as made by this installation, so roll-back may delete the whole folder.
    changes.created_folder(dir_.wstring());
    ASSERT_EQ(shell::register_install(request(), changes), "");
    // A file added after registration, as a running launcher would write, must go with the folder.
    write_file(dir_ / L"log" / L"install-shell.log", "log");
    ASSERT_TRUE(entry_.key_exists());
    changes.roll_back();
    EXPECT_FALSE(fs::exists(dir_));
    EXPECT_FALSE(entry_.key_exists());
    EXPECT_FALSE(fs::exists(shortcut()));
}

TEST(SetChecked, RefusalBecomesText)
{
    ini_parser ini;
    EXPECT_EQ(shell::set_checked(ini, "game", "name", "Demo Game"), "");
    // Each of these values is refused: line breaks, ';', a leading '#', '^', and a leading or
    // trailing space.
    for (const char* bad : {"a\r\nb", "x;y", "#1", "a^b", " lead", "trail "}) {
        const std::string err = shell::set_checked(ini, "game", "name", bad);
        // The error names the section and key in "[section] key" form.
        EXPECT_NE(err.find("[game] name"), std::string::npos) << bad;
    }
    // No refusal replaced the value that was accepted first.
    EXPECT_EQ(ini.get("game", "name", ""), "Demo Game");
}

}  // namespace
