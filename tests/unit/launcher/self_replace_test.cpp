#include "launcher/self_replace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/ini_parser.h"
#include "foundation/kill_point.h"
#include "foundation/str_util.h"
#include "foundation/win_handle.h"
#include "launcher/update_lock.h"

namespace {

namespace fs = std::filesystem;

TEST(ShellVer, LastComponentOfTheFileVersion)
{
    EXPECT_EQ(shell::shell_ver_of_file_version("1.0.0.7"), "7");
    EXPECT_EQ(shell::shell_ver_of_file_version("1.0"), "0");
    EXPECT_EQ(shell::shell_ver_of_file_version("12"), "12");
}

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
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file held open the way a running program or a loaded library holds it:
// it can be read, not written, renamed or deleted.
raii::unique_hfile hold(const fs::path& p)
{
    return raii::unique_hfile(
        CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

class SelfReplace : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        static int counter = 0;
        dir_ = fs::path(base) / (L"self_replace_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                 std::to_wstring(++counter));
        staging_ = shell::self_pkg_staging_dir(dir_);
        fs::create_directories(staging_);
    }
    void TearDown() override
    {
        std::error_code ec;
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
    write_file(dir_ / L"ruzevod.exe", "old");
    write_file(dir_ / L"ruzevod.exe.last", "older");
    write_file(dir_ / L"libs" / L"a.dll", "old lib");
    write_file(staging_ / L"ruzevod.exe", "new");
    write_file(staging_ / L"libs" / L"a.dll", "new lib");
    write_file(staging_ / L"libs" / L"sub" / L"b.dat", "added");

    EXPECT_EQ(shell::swap_in_staged_build(dir_, {"ruzevod.exe", "ruzevod.exe", "7"}, staging_), "");
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "new");
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe.last"), "old");
    EXPECT_EQ(read_file(dir_ / L"libs" / L"a.dll"), "new lib");
    EXPECT_EQ(read_file(dir_ / L"libs" / L"sub" / L"b.dat"), "added");
}

TEST_F(SelfReplace, OtherNameTakesThePackagedExecutable)
{
    write_file(dir_ / L"hallgame_shell.exe", "old");
    write_file(staging_ / L"ruzevod.exe", "new");
    write_file(staging_ / L"hallgame_shell.exe", "packaged under the running name");

    EXPECT_EQ(shell::swap_in_staged_build(dir_, {"hallgame_shell.exe", "ruzevod.exe", "7"}, staging_), "");
    EXPECT_EQ(read_file(dir_ / L"hallgame_shell.exe"), "new");
    EXPECT_EQ(read_file(dir_ / L"hallgame_shell.exe.last"), "old");
}

TEST_F(SelfReplace, ExecutableThatCannotBeMovedAsideChangesNothing)
{
    write_file(dir_ / L"ruzevod.exe", "old");
    write_file(dir_ / L"libs" / L"a.dll", "old lib");
    write_file(staging_ / L"ruzevod.exe", "new");
    write_file(staging_ / L"libs" / L"a.dll", "new lib");
    auto held = hold(dir_ / L"ruzevod.exe");
    ASSERT_TRUE(held);

    const std::string err = shell::swap_in_staged_build(dir_, {"ruzevod.exe", "ruzevod.exe", "7"}, staging_);
    held.reset();
    // The failed move with the system's error for it.
    EXPECT_EQ(err, "moving aside " + str_util::utf8(dir_ / L"ruzevod.exe") + " failed, error 32");
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "old");
    EXPECT_EQ(read_file(dir_ / L"libs" / L"a.dll"), "old lib");
    EXPECT_FALSE(fs::exists(dir_ / L"ruzevod.exe.last"));
    EXPECT_FALSE(fs::exists(shell::self_swap_journal(dir_)));
}

TEST_F(SelfReplace, FailedFileMovePutsTheOldExecutableBack)
{
    write_file(dir_ / L"ruzevod.exe", "old");
    write_file(dir_ / L"libs" / L"a.dll", "old lib");
    write_file(staging_ / L"ruzevod.exe", "new");
    write_file(staging_ / L"libs" / L"a.dll", "new lib");
    auto held = hold(dir_ / L"libs" / L"a.dll");
    ASSERT_TRUE(held);

    const std::string err = shell::swap_in_staged_build(dir_, {"ruzevod.exe", "ruzevod.exe", "7"}, staging_);
    held.reset();
    EXPECT_EQ(err, "replacing " + str_util::utf8(dir_ / L"libs" / L"a.dll") + " failed, error 5");
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "old");
    EXPECT_EQ(read_file(dir_ / L"libs" / L"a.dll"), "old lib");
    // Given up for good: a start afterwards must not finish it over the old build.
    EXPECT_FALSE(fs::exists(shell::self_swap_journal(dir_)));
}

TEST_F(SelfReplace, RestoreBringsTheLastBuildBack)
{
    write_file(dir_ / L"ruzevod.exe", "old");
    write_file(staging_ / L"ruzevod.exe", "new");
    ASSERT_EQ(shell::swap_in_staged_build(dir_, {"ruzevod.exe", "ruzevod.exe", "7"}, staging_), "");
    EXPECT_TRUE(shell::restore_previous_build(dir_, "ruzevod.exe"));
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "old");
    EXPECT_FALSE(fs::exists(dir_ / L"ruzevod.exe.last"));
    EXPECT_FALSE(shell::restore_previous_build(dir_, "ruzevod.exe"));
}

// Names as the folder lists them (so the case shows), for files whose name
// holds ".exe" in any case.
std::set<std::wstring> executables_in(const fs::path& dir)
{
    std::set<std::wstring> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::wstring name = e.path().filename().wstring();
        std::wstring lower = name;
        for (auto& ch : lower)
            ch = static_cast<wchar_t>(towlower(ch));
        if (e.is_regular_file() && lower.find(L".exe") != std::wstring::npos)
            names.insert(name);
    }
    return names;
}

std::wstring wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

TEST_F(SelfReplace, FindsNamesIgnoringCaseAndNeverOutsideTheFolder)
{
    write_file(staging_ / L"RuZevod.EXE", "new");
    write_file(staging_ / L"Libs" / L"\u00c4pp.dll", "lib");
    write_file(dir_ / L"outside.exe", "not staged");
    struct row {
        const char* rel;
        fs::path found;  // relative to the staging folder; empty: none
    } rows[] = {
        {"ruzevod.exe", L"RuZevod.EXE"},
        {"RUZEVOD.exe", L"RuZevod.EXE"},
        {"libs/\xc3\xa4PP.DLL", fs::path(L"Libs") / L"\u00c4pp.dll"},
        {"LIBS\\\xc3\xa4pp.dll", fs::path(L"Libs") / L"\u00c4pp.dll"},
        {"ruzevod.ex", {}},
        {"", {}},
        {"../../outside.exe", {}},
        {"libs/../ruzevod.exe", {}},
    };
    for (const auto& r : rows) {
        const fs::path got = shell::find_ignoring_case(staging_, r.rel);
        EXPECT_EQ(got, r.found.empty() ? fs::path() : staging_ / r.found) << r.rel;
    }
    const std::string absolute = str_util::from_wide((dir_ / L"outside.exe").wstring());
    EXPECT_EQ(shell::find_ignoring_case(staging_, absolute), fs::path()) << absolute;
}

// The packaged executable is found and moved whatever the case of its name;
// it takes the running name as spelled, and a packaged copy under the running
// name (in any case) gives way to it.
TEST_F(SelfReplace, PackagedExecutableNamedInAnotherCaseIsApplied)
{
    struct row {
        std::string exe_name, shell_name, staged_exe, copy_of_running;
    } rows[] = {
        {"ruzevod.exe", "ruzevod.exe", "RuZevod.EXE", ""},
        {"ruzevod.exe", "RUZEVOD.exe", "ruzevod.exe", ""},
        {"hallgame_shell.exe", "ruzevod.exe", "RuZevod.exe", "HallGame_Shell.EXE"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.exe_name + " " + r.shell_name + " " + r.staged_exe);
        TearDown();
        SetUp();
        write_file(dir_ / wide(r.exe_name), "old");
        write_file(staging_ / wide(r.staged_exe), "new");
        if (!r.copy_of_running.empty())
            write_file(staging_ / wide(r.copy_of_running), "packaged under the running name");
        ASSERT_EQ(shell::check_staged_build(staging_, r.shell_name, "1.0.0.7", "7"), "");

        EXPECT_EQ(shell::swap_in_staged_build(dir_, {r.exe_name, r.shell_name, "7"}, staging_), "");
        EXPECT_EQ(read_file(dir_ / wide(r.exe_name)), "new");
        EXPECT_EQ(read_file(dir_ / wide(r.exe_name + ".last")), "old");
        EXPECT_EQ(executables_in(dir_),
                  (std::set<std::wstring>{wide(r.exe_name), wide(r.exe_name + ".last")}));
    }
}

struct stop_here {
    std::string point;
};

// One update folder: the old build with a library and config.ini, and a
// staged new build that changes the library and adds a file.
struct kill_case {
    std::string exe_name, shell_name, staged_exe, copy_of_running;
};

class SelfReplaceKill : public SelfReplace {
protected:
    void prepare(const kill_case& c)
    {
        TearDown();
        SetUp();
        write_file(dir_ / wide(c.exe_name), "old");
        write_file(dir_ / L"libs" / L"a.dll", "old lib");
        write_file(dir_ / L"config.ini", "[game]\nname=kill test\n[shell]\nshell_ver=1\n");
        write_file(staging_ / wide(c.staged_exe), "new");
        write_file(staging_ / L"libs" / L"a.dll", "new lib");
        write_file(staging_ / L"libs" / L"sub" / L"b.dat", "added");
        if (!c.copy_of_running.empty())
            write_file(staging_ / wide(c.copy_of_running), "packaged under the running name");
    }

    // Runs fn; a stop at the armed arrival ends it the way a kill would.
    template <class Fn>
    bool run_until_stop(const std::string& name, int arrival, Fn fn, std::string& point)
    {
        kill_point::arm(name, arrival, [](const std::string& p) { throw stop_here{p}; });
        bool stopped = false;
        try {
            fn();
        } catch (const stop_here& s) {
            stopped = true;
            point = s.point;
        }
        kill_point::arm("", 0);
        return stopped;
    }

    std::string replace(const kill_case& c)
    {
        return shell::replace_with_staged_build(dir_, {c.exe_name, c.shell_name, "7"}, staging_, [this] {
            auto cfg = ini_parser::from_file(dir_ / L"config.ini");
            cfg->set("shell", "shell_ver", "7");
            cfg->save(dir_ / L"config.ini");
        });
    }

    std::string shell_ver() const
    {
        return ini_parser::from_file(dir_ / L"config.ini")->get("shell", "shell_ver");
    }

    // What a start finds right after a kill: an executable and a whole config.ini.
    void expect_startable(const kill_case& c)
    {
        const std::string exe = read_file(dir_ / wide(c.exe_name));
        EXPECT_TRUE(exe == "old" || exe == "new") << exe;
        const auto cfg = ini_parser::from_file(dir_ / L"config.ini");
        EXPECT_EQ(cfg->error, "");
        EXPECT_EQ(cfg->get("game", "name"), "kill test");
    }

    // After recovery: wholly the old build or wholly the new one, no trace of the swap.
    void expect_one_build(const kill_case& c)
    {
        const bool is_new = read_file(dir_ / wide(c.exe_name)) == "new";
        if (is_new) {
            EXPECT_EQ(read_file(dir_ / wide(c.exe_name + ".last")), "old");
            EXPECT_EQ(read_file(dir_ / L"libs" / L"a.dll"), "new lib");
            EXPECT_EQ(read_file(dir_ / L"libs" / L"sub" / L"b.dat"), "added");
            EXPECT_EQ(shell_ver(), "7");
            EXPECT_EQ(executables_in(dir_),
                      (std::set<std::wstring>{wide(c.exe_name), wide(c.exe_name + ".last")}));
        } else {
            EXPECT_EQ(read_file(dir_ / wide(c.exe_name)), "old");
            EXPECT_EQ(read_file(dir_ / L"libs" / L"a.dll"), "old lib");
            EXPECT_FALSE(fs::exists(dir_ / L"libs" / L"sub" / L"b.dat"));
            EXPECT_EQ(shell_ver(), "1");
            EXPECT_EQ(executables_in(dir_), (std::set<std::wstring>{wide(c.exe_name)}));
        }
        EXPECT_FALSE(fs::exists(shell::self_swap_journal(dir_)));
        EXPECT_FALSE(fs::exists(staging_));
    }
};

// Every point of the replacement, and every point of the recovery after it:
// the process stops there as if killed; the next start recovers; a kill in
// that recovery is recovered by the start after.
TEST_F(SelfReplaceKill, KillAtAnyPointLeavesAnExecutableAndOneWholeBuild)
{
    const kill_case cases[] = {
        {"ruzevod.exe", "ruzevod.exe", "ruzevod.exe", ""},
        {"ruzevod.exe", "ruzevod.exe", "RuZevod.EXE", ""},
        {"hallgame_shell.exe", "ruzevod.exe", "ruzevod.exe", "hallgame_shell.exe"},
    };
    for (const auto& c : cases) {
        bool replaced_without_stop = false;
        for (int k = 1; k <= 30 && !replaced_without_stop; ++k) {
            bool recovered_without_stop = false;
            for (int j = 1; j <= 30 && !recovered_without_stop; ++j) {
                prepare(c);
                std::string point, err;
                if (!run_until_stop(
                        "*", k, [&] { err = replace(c); }, point)) {
                    ASSERT_EQ(err, "") << c.staged_exe;
                    expect_one_build(c);
                    ASSERT_EQ(read_file(dir_ / wide(c.exe_name)), "new");
                    replaced_without_stop = true;
                    break;
                }
                SCOPED_TRACE(c.exe_name + "/" + c.staged_exe + ": stopped at " + point + " (arrival " +
                             std::to_string(k) + ")");
                expect_startable(c);

                std::string recovery_point;
                shell::recovery_result r;
                recovered_without_stop = !run_until_stop(
                    "*", j, [&] { r = shell::recover_self_update(dir_); }, recovery_point);
                if (recovered_without_stop) {
                    EXPECT_NE(r.outcome, shell::swap_recovery::failed) << r.detail;
                } else {
                    SCOPED_TRACE("recovery stopped at " + recovery_point);
                    expect_startable(c);
                    r = shell::recover_self_update(dir_);
                    EXPECT_NE(r.outcome, shell::swap_recovery::failed) << r.detail;
                }
                expect_one_build(c);
                if (HasFailure())
                    return;
            }
        }
        EXPECT_TRUE(replaced_without_stop) << c.staged_exe;
    }
}

// The one moment no arrival stops at: between the two renames. A launcher
// started under another name puts the old build back.
TEST_F(SelfReplaceKill, BetweenTheTwoRenamesTheOldBuildIsPutBack)
{
    const kill_case c{"ruzevod.exe", "ruzevod.exe", "ruzevod.exe", ""};
    prepare(c);
    write_file(shell::self_swap_journal(dir_),
               "[swap]\nexe_name=ruzevod.exe\nshell_name=ruzevod.exe\nshell_ver=7\n");
    fs::rename(dir_ / L"ruzevod.exe", dir_ / L"ruzevod.exe.last");

    const auto r = shell::recover_self_update(dir_);
    EXPECT_EQ(r.outcome, shell::swap_recovery::rolled_back) << r.detail;
    expect_one_build(c);
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "old");
}

TEST_F(SelfReplaceKill, UnfinishedStagingAloneIsRemovedAndNothingIsLeftAlone)
{
    write_file(staging_ / L"libs" / L"a.dll", "half");
    EXPECT_EQ(shell::recover_self_update(dir_).outcome, shell::swap_recovery::cleaned);
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_EQ(shell::recover_self_update(dir_).outcome, shell::swap_recovery::nothing);
}

// A staged file that cannot be moved yet: the journal and the staging stay,
// and a later start finishes.
TEST_F(SelfReplaceKill, FinishThatCannotMoveAFileIsTriedAgain)
{
    const kill_case c{"ruzevod.exe", "ruzevod.exe", "ruzevod.exe", ""};
    prepare(c);
    std::string point;
    ASSERT_TRUE(run_until_stop(
        "self.exe", 1, [&] { replace(c); }, point));
    ASSERT_EQ(point, "self.exe");
    auto held = hold(dir_ / L"libs" / L"a.dll");
    ASSERT_TRUE(held);
    const auto first = shell::recover_self_update(dir_);
    EXPECT_EQ(first.outcome, shell::swap_recovery::failed) << first.detail;
    EXPECT_NE(first.detail.find("a.dll"), std::string::npos) << first.detail;
    EXPECT_TRUE(fs::exists(shell::self_swap_journal(dir_)));
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "new");
    held.reset();

    const auto second = shell::recover_self_update(dir_);
    EXPECT_EQ(second.outcome, shell::swap_recovery::finished) << second.detail;
    expect_one_build(c);
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "new");
}

// A start that could not finish leaves journal and staging; the next update
// unpacks afresh, and a kill during that unpack must not finish the old swap
// with a half-filled staging folder.
TEST_F(SelfReplaceKill, NewStagingDropsAJournalThatCouldNotFinish)
{
    const kill_case c{"ruzevod.exe", "ruzevod.exe", "ruzevod.exe", ""};
    prepare(c);
    std::string point;
    ASSERT_TRUE(run_until_stop(
        "self.exe", 1, [&] { replace(c); }, point));
    {
        auto held = hold(dir_ / L"libs" / L"a.dll");
        ASSERT_EQ(shell::recover_self_update(dir_).outcome, shell::swap_recovery::failed);
    }

    EXPECT_EQ(shell::begin_staging(dir_), staging_);
    write_file(staging_ / L"libs" / L"a.dll", "half unpacked");
    const auto r = shell::recover_self_update(dir_);
    EXPECT_EQ(r.outcome, shell::swap_recovery::cleaned) << r.detail;
    EXPECT_EQ(read_file(dir_ / L"libs" / L"a.dll"), "old lib");
    EXPECT_EQ(read_file(dir_ / L"ruzevod.exe"), "new");
}

// Holds a folder's update lock on a thread of its own, as a launcher that is
// updating the folder does; die() ends the thread without letting go, as a
// kill ends a launcher.
class lock_holder {
public:
    explicit lock_holder(const fs::path& dir_as_spelled)
        : held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          die_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          thread_([this, dir_as_spelled] {
              raii::unique_handle mutex(
                  CreateMutexW(nullptr, FALSE, shell::update_lock_name(dir_as_spelled).c_str()));
              taken_ = mutex && WaitForSingleObject(mutex.get(), 0) == WAIT_OBJECT_0;
              SetEvent(held_.get());
              WaitForSingleObject(die_.get(), 60000);
          })
    {
        WaitForSingleObject(held_.get(), 60000);
    }
    ~lock_holder() { die(); }
    bool taken() const { return taken_; }
    void die()
    {
        SetEvent(die_.get());
        if (thread_.joinable())
            thread_.join();
    }

private:
    raii::unique_handle held_, die_;
    bool taken_ = false;
    std::thread thread_;
};

// Every file under dir with its content.
std::map<fs::path, std::string> snapshot(const fs::path& dir)
{
    std::map<fs::path, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir)] = read_file(e.path());
    return files;
}

std::wstring upper(std::wstring s)
{
    for (auto& ch : s)
        ch = static_cast<wchar_t>(towupper(ch));
    return s;
}

// What another launcher's update looks like while it runs: a recovery at a
// start must leave it alone while the folder's update lock is held, however
// the folder's path is spelled, and take it over once the holder was killed.
// Other folders are never held up.
TEST_F(SelfReplaceKill, RecoveryLeavesAnUpdateInProgressAloneUntilItsHolderIsKilled)
{
    const kill_case c{"hallgame_shell.exe", "ruzevod.exe", "ruzevod.exe", ""};
    struct row {
        const char* state;
        std::function<void()> make;
        shell::swap_recovery after_kill;
        const char* exe_after_kill;
    };
    const row rows[] = {
        {"unpacking into the staging folder",
         [&] {
             prepare(c);
             write_file(staging_ / L"libs" / L"half.dat", "half");
         },
         shell::swap_recovery::cleaned, "old"},
        {"between the two renames",
         [&] {
             prepare(c);
             write_file(shell::self_swap_journal(dir_),
                        "[swap]\nexe_name=hallgame_shell.exe\nshell_name=ruzevod.exe\nshell_ver=7\n");
             fs::rename(dir_ / L"hallgame_shell.exe", dir_ / L"hallgame_shell.exe.last");
         },
         shell::swap_recovery::rolled_back, "old"},
        {"moving the staged files",
         [&] {
             prepare(c);
             std::string point;
             ASSERT_TRUE(run_until_stop(
                 "self.file", 1, [&] { replace(c); }, point));
         },
         shell::swap_recovery::finished, "new"},
    };
    int n = 0;
    for (const auto& r : rows) {
        r.make();
        if (HasFatalFailure())
            return;
        // The holder names the folder as it was started from, in any spelling.
        const std::wstring spellings[] = {dir_.wstring(), upper(dir_.wstring()) + L"\\",
                                          dir_.generic_wstring()};
        const std::wstring spelled = spellings[n++ % std::size(spellings)];
        SCOPED_TRACE(std::string(r.state) + ", held as " + str_util::from_wide(spelled));
        const auto before = snapshot(dir_);

        lock_holder holder(spelled);
        ASSERT_TRUE(holder.taken());
        const auto busy = shell::recover_self_update_exclusively(dir_, 100);
        EXPECT_EQ(busy.outcome, shell::swap_recovery::busy) << busy.detail;
        EXPECT_EQ(snapshot(dir_), before);

        // A launcher of another folder recovers meanwhile.
        const fs::path other = dir_.parent_path() / (dir_.filename().wstring() + L"_other");
        write_file(shell::self_pkg_staging_dir(other) / L"left.dat", "left");
        EXPECT_EQ(shell::recover_self_update_exclusively(other, 100).outcome, shell::swap_recovery::cleaned);
        fs::remove_all(other);

        // A launcher that has the mutex open when the holder dies (one waiting
        // for it) keeps it in being: the next taker learns of the kill.
        raii::unique_handle waiting(OpenMutexW(SYNCHRONIZE, FALSE, shell::update_lock_name(dir_).c_str()));
        ASSERT_TRUE(waiting);
        holder.die();
        const auto after = shell::recover_self_update_exclusively(dir_, 100);
        EXPECT_EQ(after.outcome, r.after_kill) << after.detail;
        EXPECT_NE(after.detail.find("killed"), std::string::npos) << after.detail;
        expect_one_build(c);
        EXPECT_EQ(read_file(dir_ / L"hallgame_shell.exe"), r.exe_after_kill);
        // Let go again: the next start (another thread: a mutex is its owner's
        // to take again) finds the lock free and nothing to do.
        shell::recovery_result next;
        std::thread([&] { next = shell::recover_self_update_exclusively(dir_, 0); }).join();
        EXPECT_EQ(next.outcome, shell::swap_recovery::nothing) << next.detail;
    }
}

}  // namespace
