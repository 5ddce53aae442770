#include "launcher/self_replace.h"

#include <windows.h>

#include <system_error>
#include <vector>

#include "foundation/config_keys.h"
#include "foundation/file_ops.h"
#include "foundation/ini_parser.h"
#include "foundation/kill_point.h"
#include "foundation/last_error.h"
#include "foundation/same_name.h"
#include "foundation/str_util.h"
#include "launcher/skin_jobs.h"
#include "launcher/update_lock.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

const std::string journal_section = "swap";

fs::path from_utf8(const std::string& name)
{
    return fs::path(str_util::to_wide(name));
}

using str_util::utf8;

bool move_replacing(const fs::path& from, const fs::path& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

bool file_exists(const fs::path& p)
{
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Right after the failed call: "<what> <p> failed, error <last error>".
utils::result win_error(const char* what, const fs::path& p)
{
    const utils::last_error err;
    return err.fail(std::string(what) + " " + utf8(p));
}

// Staged files other than skip, relative to staging; a failure when the folder
// cannot be read.
utils::result staged_files(const fs::path& staging, const fs::path& skip, std::vector<fs::path>& files)
{
    files.clear();
    if (!utils::path_exists(staging))
        return {};  // everything moved and the folder removed
    std::vector<fs::path> found;
    if (!utils::list_files_recursive(staging, found))
        return win_error("reading", staging);
    for (const auto& f : found)
        if (f != skip)
            files.push_back(f.lexically_relative(staging));
    return {};
}

// Moves the files into exe_dir, each followed by a kill point. The package's
// own copy under the running name gives way to the new build.
utils::result move_staged_files(const fs::path& exe_dir, const std::string& exe_name, const fs::path& staging,
                                const std::vector<fs::path>& files)
{
    const std::wstring running = from_utf8(exe_name).wstring();
    for (const auto& rel : files) {
        if (utils::same_name(rel.wstring(), running))
            continue;
        const fs::path target = exe_dir / rel;
        utils::create_directories(target.parent_path());
        if (!move_replacing(staging / rel, target))
            return win_error("replacing", target);
        kill_point::reached("self.file");
    }
    return {};
}

bool write_journal(const fs::path& exe_dir, const staged_build& build, std::string& err)
{
    ini_parser journal;
    if (!journal.set(journal_section, "exe_name", build.exe_name) ||
        !journal.set(journal_section, "shell_name", build.shell_name) ||
        !journal.set(journal_section, "shell_ver", build.shell_ver)) {
        err = "the names or the version cannot be journaled";
        return false;
    }
    utils::create_directories(self_swap_journal(exe_dir).parent_path());
    return journal.save(self_swap_journal(exe_dir), &err);
}

}  // namespace

fs::path self_pkg_file(const fs::path& exe_dir)
{
    return exe_dir / L"tmp" / L"wd.pkg.downloading";
}

fs::path self_pkg_staging_dir(const fs::path& exe_dir)
{
    return exe_dir / L"tmp" / L"wd.pkg.staging";
}

fs::path self_swap_journal(const fs::path& exe_dir)
{
    return exe_dir / L"tmp" / L"wd.pkg.swap";
}

fs::path begin_staging(const fs::path& exe_dir)
{
    DeleteFileW(self_swap_journal(exe_dir).c_str());
    const fs::path staging = self_pkg_staging_dir(exe_dir);
    utils::remove_all(staging);
    utils::create_directories(staging);
    return staging;
}

std::string shell_ver_of_file_version(const std::string& file_version)
{
    const auto dot = file_version.rfind('.');
    return dot == std::string::npos ? file_version : file_version.substr(dot + 1);
}

fs::path find_ignoring_case(const fs::path& dir, const std::string& rel)
{
    const fs::path wanted = from_utf8(rel);
    if (rel.empty() || wanted.has_root_name() || wanted.has_root_directory())
        return {};
    fs::path at = dir;
    for (const auto& part : wanted) {
        const std::wstring name = part.wstring();
        if (name.empty() || name == L"." || name == L"..")
            return {};
        bool found = false;
        std::vector<fs::path> entries;
        utils::list_directory(at, entries);
        for (const auto& entry : entries) {
            if (utils::same_name(entry.filename().wstring(), name)) {
                at = entry;
                found = true;
                break;
            }
        }
        if (!found)
            return {};
    }
    return at;
}

std::string check_staged_build(const fs::path& staging, const std::string& shell_name,
                               const std::string& file_version, const std::string& server_ver)
{
    const fs::path staged_exe = find_ignoring_case(staging, shell_name);
    if (staged_exe.empty() || !utils::is_regular_file(staged_exe))
        return "the package holds no " + shell_name;
    const std::string staged_ver = shell_ver_of_file_version(file_version);
    if (launcher::parse_version(staged_ver) < launcher::parse_version(server_ver))
        return "the package's " + shell_name + " is version " + file_version + ", older than " + server_ver;
    return {};
}

std::string swap_in_staged_build(const fs::path& exe_dir, const staged_build& build, const fs::path& staging)
{
    const fs::path exe = exe_dir / from_utf8(build.exe_name);
    const fs::path last = exe_dir / from_utf8(build.exe_name + ".last");
    const fs::path journal = self_swap_journal(exe_dir);
    const fs::path staged_exe = find_ignoring_case(staging, build.shell_name);
    if (staged_exe.empty())
        return "the package holds no " + build.shell_name;

    std::vector<fs::path> files;
    if (const utils::result listed = staged_files(staging, staged_exe, files); !listed)
        return listed.text();

    // Removed before the journal is written: from then on a ".last" is the
    // running build, moved aside by this swap.
    DeleteFileW(last.c_str());
    std::string err;
    if (!write_journal(exe_dir, build, err))
        return "writing the journal failed: " + err;
    kill_point::reached("self.journal");

    // Back to back: the only moment without an executable under exe_name.
    if (!move_replacing(exe, last)) {
        err = win_error("moving aside", exe).text();
        DeleteFileW(journal.c_str());
        return err;
    }
    if (!move_replacing(staged_exe, exe)) {
        err = win_error("replacing", exe).text();
        if (!move_replacing(last, exe))
            err += "; " + win_error("restoring", exe).text();
        DeleteFileW(journal.c_str());
        return err;
    }
    kill_point::reached("self.exe");

    err = move_staged_files(exe_dir, build.exe_name, staging, files).text();
    if (!err.empty()) {
        // The journal goes first: one left beside the old build would have the
        // next start finish a swap that was given up. The old build comes back
        // in one rename over the new one.
        DeleteFileW(journal.c_str());
        if (!move_replacing(last, exe))
            err += "; " + win_error("restoring", exe).text();
    }
    return err;
}

void end_swap(const fs::path& exe_dir)
{
    DeleteFileW(self_swap_journal(exe_dir).c_str());
    utils::remove_all(self_pkg_staging_dir(exe_dir));
    DeleteFileW(self_pkg_file(exe_dir).c_str());
}

std::string replace_with_staged_build(const fs::path& exe_dir, const staged_build& build,
                                      const fs::path& staging, const std::function<void()>& record_version)
{
    std::string err = swap_in_staged_build(exe_dir, build, staging);
    if (!err.empty())
        return err;
    record_version();
    kill_point::reached("self.recorded");
    end_swap(exe_dir);
    kill_point::reached("self.cleaned");
    return {};
}

// What a kill leaves, and what a start makes of it:
// - a staging folder without journal: nothing outside it had moved; removed;
// - a journal with the staged executable still staged (or no executable under
//   exe_name): the new build never stood, so it is given up and the old one
//   put back if it was moved aside; the version was not recorded, so this run
//   updates again;
// - a journal without the staged executable: the new build stands under
//   exe_name and everything it needs is staged and was checked, so the swap is
//   finished (rolling back would mean a second gap without an executable).
// The starting process may be either build: the decision rests on the files,
// never on which one runs.
recovery_result recover_self_update(const fs::path& exe_dir)
{
    const fs::path journal_file = self_swap_journal(exe_dir);
    const fs::path staging = self_pkg_staging_dir(exe_dir);
    fs::path cut_journal = journal_file;
    cut_journal += L".tmp";
    DeleteFileW(cut_journal.c_str());  // a journal whose writing was cut short never counted

    if (!file_exists(journal_file)) {
        if (!file_exists(staging))
            return {};
        utils::remove_all(staging);
        return {swap_recovery::cleaned, "an unfinished staging folder was removed"};
    }

    const auto journal = ini_parser::from_file(journal_file);
    const staged_build build{journal->get(journal_section, "exe_name"),
                             journal->get(journal_section, "shell_name"),
                             journal->get(journal_section, "shell_ver")};
    if (!journal->error.empty() || build.exe_name.empty() || build.shell_name.empty()) {
        // Written atomically, so this is damage from outside: nothing to go by.
        end_swap(exe_dir);
        return {swap_recovery::cleaned, "an unreadable swap journal was removed"};
    }
    const fs::path exe = exe_dir / from_utf8(build.exe_name);
    const fs::path last = exe_dir / from_utf8(build.exe_name + ".last");

    if (!find_ignoring_case(staging, build.shell_name).empty() || !file_exists(exe)) {
        if (!file_exists(exe) && !move_replacing(last, exe))
            return {swap_recovery::failed, win_error("restoring", exe).text()};
        end_swap(exe_dir);
        return {swap_recovery::rolled_back, "the update to " + build.shell_ver + " was rolled back"};
    }

    std::vector<fs::path> files;
    utils::result moved = staged_files(staging, fs::path(), files);
    if (moved)
        moved = move_staged_files(exe_dir, build.exe_name, staging, files);
    if (!moved)
        return {swap_recovery::failed, "finishing the update to " + build.shell_ver + ": " + moved.text()};

    std::string detail = "the update to " + build.shell_ver + " was finished";
    const fs::path config = exe_dir / L"config.ini";
    const auto local = ini_parser::from_file(config);
    std::string save_err;
    if (!local->error.empty() || !local->set(cfg::shell::section, cfg::shell::shell_ver, build.shell_ver) ||
        !local->save(config, &save_err))
        detail += "; its version was not recorded: " + (local->error.empty() ? save_err : local->error);
    kill_point::reached("self.recovered");
    end_swap(exe_dir);
    return {swap_recovery::finished, detail};
}

recovery_result recover_self_update_exclusively(const fs::path& exe_dir, unsigned wait_ms)
{
    const update_lock lock = update_lock::acquire(exe_dir, wait_ms);
    if (!lock.held()) {
        const utils::last_error err;
        return {swap_recovery::busy,
                lock.how() == update_lock::taken::busy
                    ? "skipped: another launcher of this folder is updating it"
                    : "skipped: the update lock cannot be made, error " + std::to_string(err.code())};
    }
    recovery_result r = recover_self_update(exe_dir);
    if (lock.how() == update_lock::taken::abandoned && r.outcome != swap_recovery::nothing)
        r.detail = "a launcher was killed during its update; " + r.detail;
    return r;
}

bool restore_previous_build(const fs::path& exe_dir, const std::string& exe_name)
{
    return move_replacing(exe_dir / from_utf8(exe_name + ".last"), exe_dir / from_utf8(exe_name));
}

}  // namespace shell
