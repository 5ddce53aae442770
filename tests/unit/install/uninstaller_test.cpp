/*
 * Tests the uninstaller's removal of a game installation and its tree-removal helper, using real
 * folders, desktop shortcuts and registry entries made inside a temporary folder for each test.
 * The Uninstall fixture builds an installation with install(): game files, a player's save, a
 * shortcut on a desktop of its own, a config.ini record written by record(), and the registry
 * entry. Each test then calls shell::remove_installation with that folder and the fixture's
 * desktop, and checks both the returned removal value and what is left behind. Some tests rewrite
 * the record afterwards to feed it odd or hostile values. The RemoveTree tests hold files open
 * with different sharing modes to check how removal retries before its deadline.
 */
#include "install/uninstaller.h"

#include "install/uninstall_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "foundation/config_keys.h"
#include "foundation/str_util.h"
#include "foundation/win_handle.h"
#include "foundation/win_utils.h"
#include "tests/unit/install/install_test_support.h"
#include "tests/unit/support/child_process.h"
#include "tests/unit/support/temp_folder.h"
#include "tests/unit/support/temp_share.h"

namespace shell {

// Lets gtest print a removal value by name when an assertion fails. The names are indexed by the
// enum's integer value, so their order must follow the enum: done, refused, in_use, unfinished.
void PrintTo(removal r, std::ostream* os)
{
    constexpr const char* names[] = {"done", "refused", "in_use", "unfinished"};
    *os << names[static_cast<int>(r)];
}

}  // namespace shell

namespace {

namespace fs = std::filesystem;
using install_test::read_file;
using install_test::write_file;

// All bits set gives the largest unsigned long long, so a GetTickCount64 deadline of this value is
// never reached while a test runs.
constexpr unsigned long long far_deadline = ~0ull;

// The process's current folder, put back after the test.
class cwd_guard {
public:
    cwd_guard() : saved_(fs::current_path()) {}
    ~cwd_guard()
    {
        // The error_code overload keeps the destructor from throwing. If the saved folder can no
        // longer be entered, the current folder stays where it is.
        std::error_code ec;
        fs::current_path(saved_, ec);
    }

private:
    fs::path saved_;
};

class Uninstall : public testing::Test {
protected:
    // An installation of entry_ in root_/folder_name with a player's save and a
    // shortcut on a desktop of the test's own.
    fs::path install(const std::wstring& folder_name)
    {
        const fs::path dir = root_ / folder_name;
        // Puts one file in each subfolder the installation owns, plus the launcher and the
        // uninstaller. The save is written apart from these because removal must keep it.
        for (const wchar_t* sub : {L"libs\\cef\\x.dll", L"res\\game\\data.pak", L"skin\\icon.ico",
                                   L"log\\shell.log", L"tmp\\pkg.zip", L"ruzevod.exe", L"uninstall.exe"})
            write_file(dir / sub, "x");
        write_file(dir / L"saves" / L"s1.dat", "player's save");
        fs::create_directories(desktop_);
        // The shortcut targets the launcher inside dir, the way the installer would place it.
        EXPECT_TRUE(utils::save_shortcut(link_.wstring(), (dir / L"ruzevod.exe").wstring(), L"web", L""));
        // The record lists shell::installed_entries_text() as install_files, so removal works from
        // the same entry list the installer uses. The record names the fixture's link and registry
        // key.
        record(dir, link_, entry_.key(), shell::installed_entries_text());
        // The UninstallString quotes the path to uninstall.exe because root_ contains a space.
        EXPECT_TRUE(utils::reg_write_values(
            entry_.key(), {{L"DisplayName", L"x"},
                           {L"Publisher", cfg::names::publisher},
                           {L"UninstallString", L"\"" + (dir / L"uninstall.exe").wstring() + L"\""}}));
        return dir;
    }
    void record(const fs::path& dir, const fs::path& link, const std::wstring& reg_path,
                const std::string& files)
    {
        // The record is built line by line in the shell-uninstall section. Tests that call it
        // again after install() overwrite what install() wrote.
        write_file(dir / L"config.ini", "[shell-uninstall]\ninstall_name=" + entry_.name() +
                                            "\ndesktop_link=" + str_util::utf8(link) +
                                            "\nreg_path=" + str_util::utf8(reg_path) +
                                            "\ninstall_files=" + files + "\nprompt=false\n");
    }
    std::wstring desktop() const { return desktop_.wstring(); }
    // Everything the installation needs to run and to be uninstalled again.
    void expect_uninstallable(const fs::path& dir, const std::string& what)
    {
        for (const wchar_t* e : {L"config.ini", L"uninstall.exe"})
            EXPECT_TRUE(fs::exists(dir / e)) << what << ": " << str_util::utf8(e);
        EXPECT_TRUE(fs::exists(link_)) << what;
        EXPECT_TRUE(entry_.key_exists()) << what;
    }
    void expect_gone(const fs::path& dir)
    {
        EXPECT_FALSE(fs::exists(dir / L"config.ini"));
        EXPECT_FALSE(fs::exists(dir / L"ruzevod.exe"));
        EXPECT_FALSE(fs::exists(link_));
        EXPECT_FALSE(entry_.key_exists());
    }

    // The entry's name() is written as install_name, and its wname() gives the folder names used
    // by the tests.
    install_test::test_entry entry_{"uninst"};
    test_support::temp_folder t_;
    // The space in "Games Dir" checks that paths with spaces are handled all the way through.
    fs::path root_ = t_.path() / L"Games Dir";
    fs::path desktop_ = t_.path() / L"Desktop";
    fs::path link_ = desktop_ / L"Demo Game.lnk";
};

TEST_F(Uninstall, RemovesOnlyWhatTheInstallationOwns)
{
    // A folder named after the entry with a suffix is still accepted as the installation's own
    // folder.
    const fs::path dir = install(entry_.wname() + L"_WebGame");  // a suffixed folder is ours too
    ASSERT_EQ(shell::remove_installation(dir.wstring(), desktop()), shell::removal::done);
    for (const wchar_t* e :
         {L"libs", L"res", L"skin", L"log", L"tmp", L"config.ini", L"ruzevod.exe", L"uninstall.exe"})
        EXPECT_FALSE(fs::exists(dir / e)) << str_util::utf8(dir / e);
    // saves is not among the installed entries, so the player's file survives and keeps its
    // content.
    EXPECT_EQ(read_file(dir / L"saves" / L"s1.dat"), "player's save");
    EXPECT_FALSE(fs::exists(link_));
    EXPECT_FALSE(entry_.key_exists());

    fs::remove_all(dir);
    // In the second round the saves folder is removed first and the path ends in a backslash. The
    // folder is then empty after removal, so it is deleted as well.
    const fs::path again = install(entry_.wname());
    fs::remove_all(again / L"saves");
    ASSERT_EQ(shell::remove_installation(again.wstring() + L"\\", desktop()), shell::removal::done);
    EXPECT_FALSE(fs::exists(again)) << "nothing else in it: the folder goes too";
}

TEST_F(Uninstall, ShortcutOnADesktopOnAShareIsRemoved)
{
    // Folder redirection puts the Desktop on a server.
    test_support::temp_share share;
    if (!share.available())
        GTEST_SKIP() << "no share can be made here";
    // desktop_ and link_ are reassigned before install(), so the shortcut and the record point at
    // the share's path. share.local() then reaches the same file through its local path.
    desktop_ = share / L"Desktop";
    link_ = desktop_ / L"Demo Game.lnk";
    const fs::path dir = install(entry_.wname());
    ASSERT_TRUE(fs::exists(share.local() / L"Desktop" / L"Demo Game.lnk"));
    ASSERT_EQ(shell::remove_installation(dir.wstring(), desktop()), shell::removal::done);
    EXPECT_FALSE(fs::exists(share.local() / L"Desktop" / L"Demo Game.lnk"));
    EXPECT_FALSE(entry_.key_exists());
}

TEST_F(Uninstall, RefusedFolderKeepsEverything)
{
    // Each row describes a folder or record that must make removal refuse and change nothing.
    struct row {
        const char* what;
        const wchar_t* folder;
        const char* config;  // replaces config.ini ("": keep it; nullptr: remove it)
    } rows[] = {
        {"another game's folder name", L"Other", ""},
        {"a prefix of the name", L"RzUnit", ""},
        {"config.ini missing", L"G", nullptr},
        {"a bad line", L"G", "[shell-uninstall]\ninstall_name=G\nbad line\n"},
        {"no install_name", L"G", "[shell-uninstall]\nprompt=false\n"},
        {"install_name naming the parent", L"G", "[shell-uninstall]\ninstall_name=..\ninstall_files=log\n"},
    };
    for (const auto& r : rows) {
        // Rows that share the folder name G reinstall into the same folder, so each row starts
        // again from a complete installation.
        const fs::path dir = install(r.folder);
        if (!r.config)
            fs::remove(dir / L"config.ini");
        else if (*r.config)
            write_file(dir / L"config.ini", r.config);
        // A refusal must leave the launcher, a library, the shortcut and the registry key all in
        // place.
        EXPECT_EQ(shell::remove_installation(dir.wstring(), desktop()), shell::removal::refused) << r.what;
        EXPECT_TRUE(fs::exists(dir / L"ruzevod.exe")) << r.what;
        EXPECT_TRUE(fs::exists(dir / L"libs" / L"cef" / L"x.dll")) << r.what;
        EXPECT_TRUE(fs::exists(link_)) << r.what;
        EXPECT_TRUE(entry_.key_exists()) << r.what;
    }
    // A relative folder path is refused outright.
    EXPECT_EQ(shell::remove_installation(L"relative\\G", desktop()), shell::removal::refused);
}

TEST_F(Uninstall, HostileRecordTouchesNothingOutside)
{
    const fs::path victim = root_ / L"victim";
    write_file(victim / L"keep.txt", "keep");
    const fs::path absolute = t_.path() / L"x";
    write_file(absolute / L"keep.txt", "keep");
    install_test::test_entry other("other");
    ASSERT_TRUE(utils::reg_write_values(other.key(), {{L"DisplayName", L"other"}}));
    const fs::path elsewhere = t_.path() / L"elsewhere.lnk";
    write_file(elsewhere, "not on the desktop");

    const fs::path dir = install(entry_.wname());
    // The list mixes an empty entry, a climb to the victim sibling, an absolute path, saves, and a
    // path that climbs out through res. The link lies outside the desktop, and the key belongs to
    // another entry. Of all these, only log may go.
    record(dir, elsewhere, other.key(), "log,,..\\victim," + str_util::utf8(absolute) + ",saves,res\\..\\..");
    ASSERT_EQ(shell::remove_installation(dir.wstring(), desktop()), shell::removal::done);
    EXPECT_FALSE(fs::exists(dir / L"log"));
    EXPECT_EQ(read_file(victim / L"keep.txt"), "keep");
    EXPECT_EQ(read_file(absolute / L"keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(dir / L"saves" / L"s1.dat"));
    // res survives because the only entry naming it climbs out of the folder and is ignored.
    EXPECT_TRUE(fs::exists(dir / L"res"));
    EXPECT_TRUE(other.key_exists());
    // The removed key is derived from install_name, not from the reg_path in the record, so
    // other's key stays.
    EXPECT_FALSE(entry_.key_exists()) << "the entry of install_name itself goes";
    EXPECT_TRUE(fs::exists(elsewhere));

    // On the desktop but not a shortcut, or a shortcut path climbing out of it.
    const fs::path notes = desktop_ / L"notes.txt";
    write_file(notes, "notes");
    // Two links that must not be deleted: a plain file on the desktop, and a path that leaves the
    // desktop through "..".
    for (const fs::path& link : {notes, desktop_ / L".." / L"elsewhere.lnk"}) {
        const fs::path again = install(entry_.wname());
        record(again, link, entry_.key(), "log");
        ASSERT_EQ(shell::remove_installation(again.wstring(), desktop()), shell::removal::done);
    }
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(Uninstall, CurrentFolderInsideMovesToTheParent)
{
    cwd_guard guard;
    const fs::path dir = install(entry_.wname());
    // Windows cannot delete a folder that is some process's current directory. Starting inside log
    // checks that removal first moves the current folder out to the parent.
    fs::current_path(dir / L"log");
    ASSERT_EQ(shell::remove_installation(dir.wstring(), desktop()), shell::removal::done);
    EXPECT_TRUE(shell::is_same_or_inside(fs::current_path().wstring(), root_.wstring()));
    EXPECT_FALSE(shell::is_same_or_inside(fs::current_path().wstring(), dir.wstring()));
    EXPECT_FALSE(fs::exists(dir / L"log"));

    // A sibling whose name begins with the folder's stays the current folder.
    const fs::path again = install(entry_.wname());
    // The sibling's name begins with the installation folder's name plus "2". Keeping it as the
    // current folder shows the inside test compares whole path components, not string prefixes.
    const fs::path sibling = root_ / (entry_.wname() + L"2");
    fs::create_directories(sibling);
    fs::current_path(sibling);
    ASSERT_EQ(shell::remove_installation(again.wstring(), desktop()), shell::removal::done);
    EXPECT_TRUE(fs::equivalent(fs::current_path(), sibling));
}

// A file open without delete sharing, as a running program keeps its own.
raii::unique_hfile hold(const fs::path& file)
{
    // Sharing only reads denies other openers write and delete access while the handle is open, as
    // for a running executable.
    return raii::unique_hfile(
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST_F(Uninstall, LauncherOfTheFolderInUseChangesNothing)
{
    const fs::path record = t_.path() / L"game.record";
    // Three ways the launcher can be in use: a real running process, an open handle, and an open
    // handle on a read-only file.
    for (const std::string what :
         {"the folder's launcher runs", "the launcher is held open", "the read-only launcher is held open"}) {
        const fs::path dir = install(entry_.wname());
        const fs::path exe = dir / L"ruzevod.exe";
        // A read-only file may refuse writing before it is checked for sharing.
        const bool read_only = what.find("read-only") != std::string::npos;
        if (read_only) {
            ASSERT_TRUE(SetFileAttributesW(exe.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        std::unique_ptr<test_support::child_process> running;
        raii::unique_hfile held;
        if (what == "the folder's launcher runs") {
            // The fake game is copied over the launcher so the running process really is this
            // folder's ruzevod.exe.
            fs::copy_file(test_support::exe_dir() / L"fake_game.exe", dir / L"ruzevod.exe",
                          fs::copy_options::overwrite_existing);
            running = std::make_unique<test_support::child_process>(
                dir / L"ruzevod.exe", L"fake_window=none&fake_record=" + record.wstring());
            ASSERT_TRUE(*running);
            // The record file appears only once the fake game has run, so its presence shows the
            // process started before removal begins.
            ASSERT_TRUE(test_support::wait_for([&] { return fs::exists(record); }, 30000)) << "it started";
        } else {
            held = hold(exe);
            ASSERT_TRUE(held);
        }

        // The third argument bounds the wait at 200 ms. in_use must then leave every file of the
        // installation where it is.
        EXPECT_EQ(shell::remove_installation(dir.wstring(), desktop(), 200), shell::removal::in_use) << what;
        expect_uninstallable(dir, what);
        for (const wchar_t* e :
             {L"libs\\cef\\x.dll", L"res\\game\\data.pak", L"log\\shell.log", L"ruzevod.exe"})
            EXPECT_TRUE(fs::exists(dir / e)) << what << ": " << str_util::utf8(e);
        // The read-only attribute must be exactly as the test set it: present in the read-only
        // case, absent otherwise.
        EXPECT_EQ((GetFileAttributesW(exe.c_str()) & FILE_ATTRIBUTE_READONLY) != 0, read_only) << what;

        // Once it has ended, the same uninstallation goes through.
        running.reset();
        held.reset();
        EXPECT_EQ(shell::remove_installation(dir.wstring(), desktop()), shell::removal::done) << what;
        expect_gone(dir);
        fs::remove(record);
    }
}

TEST_F(Uninstall, EntryHeldDuringRemovalKeepsWhatUninstallsAgain)
{
    // Held by a process that started after the check: the game with one of
    // its libraries, a second uninstall.exe at its confirmation, an editor.
    for (const wchar_t* entry : {L"libs\\cef\\x.dll", L"uninstall.exe", L"config.ini"}) {
        const std::string what = str_util::utf8(entry);
        const fs::path dir = install(entry_.wname());
        raii::unique_hfile held = hold(dir / entry);
        ASSERT_TRUE(held);
        // unfinished means removal started but could not finish. The parts a second run needs are
        // still left in place.
        EXPECT_EQ(shell::remove_installation(dir.wstring(), desktop(), 200), shell::removal::unfinished)
            << what;
        expect_uninstallable(dir, what);
        EXPECT_TRUE(fs::exists(dir / entry)) << what;

        held.reset();
        EXPECT_EQ(shell::remove_installation(dir.wstring(), desktop()), shell::removal::done) << what;
        expect_gone(dir);
        EXPECT_FALSE(fs::exists(dir / L"uninstall.exe")) << what;
    }
}

TEST(RemoveTree, ReadOnlyFilesAndMissingPaths)
{
    test_support::temp_folder t;
    const fs::path dir = t.path() / L"libs";
    write_file(dir / L"a" / L"b" / L"ro.dll", "x");
    // Read-only files deep in the tree must not stop removal.
    SetFileAttributesW((dir / L"a" / L"b" / L"ro.dll").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(shell::remove_tree(dir.wstring(), far_deadline));
    EXPECT_FALSE(fs::exists(dir));
    // A path that does not exist counts as already removed.
    EXPECT_TRUE(shell::remove_tree((t.path() / L"none").wstring(), far_deadline));
}

TEST(RemoveTree, FileInUseIsRetriedUntilReleasedWithinTheBound)
{
    test_support::temp_folder t;
    const fs::path file = t.path() / L"uninstall.exe";
    write_file(file, "x");
    raii::unique_hfile held(
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);

    // Held for the whole bound: the removal gives up at the deadline.
    const ULONGLONG start = GetTickCount64();
    // The handle stays open for the whole 300 ms bound, so removal fails. The 5000 ms check shows
    // it gave up near the deadline instead of waiting on.
    EXPECT_FALSE(shell::remove_tree(file.wstring(), start + 300));
    EXPECT_LT(GetTickCount64() - start, 5000u);
    EXPECT_TRUE(fs::exists(file));

    // Released while the removal retries: it succeeds.
    std::thread release([&] {
        // Closing the handle after 400 ms happens while removal is still retrying within its 10 s
        // bound.
        Sleep(400);
        held.reset();
    });
    EXPECT_TRUE(shell::remove_tree(file.wstring(), GetTickCount64() + 10000));
    release.join();
    EXPECT_FALSE(fs::exists(file));
}

TEST(RemoveTree, FolderOfAFileStillOpenWithDeleteSharingIsRetriedUntilItEmpties)
{
    // A virus scanner's handle: the file's deletion stays pending, and the
    // folder not empty, until that handle closes.
    test_support::temp_folder t;
    const fs::path dir = t.path() / L"res";
    const fs::path file = dir / L"cache" / L"level.pak";
    const auto scan = [&] {
        write_file(file, "x");
        // Delete sharing lets the file's deletion succeed but stay pending while this handle is
        // open, so its folder is still not empty.
        return raii::unique_hfile(CreateFileW(file.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    };

    // Held for the whole bound: the removal gives up at the deadline.
    raii::unique_hfile scanner = scan();
    ASSERT_TRUE(scanner);
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(shell::remove_tree(dir.wstring(), start + 300));
    // On failure, remove_tree leaves the folder's not-empty error as the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_LT(GetTickCount64() - start, 5000u);
    scanner.reset();

    // Let go of while the removal retries: it succeeds.
    scanner = scan();
    ASSERT_TRUE(scanner);
    std::thread release([&] {
        Sleep(300);
        scanner.reset();
    });
    start = GetTickCount64();
    // After the handle closes at about 300 ms the folder empties, and the retry removes the whole
    // tree well within 5000 ms.
    EXPECT_TRUE(shell::remove_tree(dir.wstring(), start + 10000)) << "lasterror " << GetLastError();
    release.join();
    EXPECT_LT(GetTickCount64() - start, 5000u);
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
