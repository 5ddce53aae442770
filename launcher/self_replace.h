#pragma once
// Putting a newer launcher build in place of the running one so that a failure
// or a kill at any point leaves a launcher that starts. The package is
// unpacked into a staging folder and checked there first; a journal then names
// the swap before anything moves; the running executable is moved aside and
// the new one put under its name straight after; the other files follow. A
// launcher that starts after a kill finds the journal and finishes the swap or
// rolls it back.

#include <filesystem>
#include <functional>
#include <string>

namespace shell {

// One replacement, as the journal records it.
struct staged_build {
    std::string exe_name;    // the running executable, whose name the new build takes
    std::string shell_name;  // the executable as the package holds it, in any case
    std::string shell_ver;   // the server's version text, recorded once the new build stands
};

// The downloaded launcher package.
std::filesystem::path self_pkg_file(const std::filesystem::path& exe_dir);

// Where the launcher package is unpacked before anything is replaced.
std::filesystem::path self_pkg_staging_dir(const std::filesystem::path& exe_dir);

// Present from just before the running executable is moved aside until the
// new version is recorded.
std::filesystem::path self_swap_journal(const std::filesystem::path& exe_dir);

// Empties the staging folder for a new package and returns it; called with
// the folder's update lock held until the swap ends. A journal
// that a start could not finish (a file held) is dropped first: the new
// package replaces all it named, and a kill during the unpack must not make a
// half-filled staging folder look like a swap to finish.
std::filesystem::path begin_staging(const std::filesystem::path& exe_dir);

// The launcher version that a file version "a.b.c.d" stands for: its last
// component, as the start of a run records it in [shell] shell_ver.
std::string shell_ver_of_file_version(const std::string& file_version);

// The entry of dir at rel ("/" or "\" between folders), each name matched
// ignoring case as Windows does; empty when there is none, or when rel is
// absolute or climbs out of dir.
std::filesystem::path find_ignoring_case(const std::filesystem::path& dir, const std::string& rel);

// "" when the staged build can replace the running one: the package holds
// shell_name (in any case) as a file, and that file's version (file_version,
// "a.b.c.d") is not older than the published server_ver. An older one would be
// found out of date again at its first start and updated in a loop.
std::string check_staged_build(const std::filesystem::path& staging, const std::string& shell_name,
                               const std::string& file_version, const std::string& server_ver);

// Writes the journal, moves the running executable to <exe_name>.last (an
// older one is removed first) and the staged executable to exe_name at once,
// then every other staged file into exe_dir; a staged file named like the
// running executable gives way to the new build. Returns "" on success, the
// journal left for end_swap. On failure the old executable is back under
// exe_name, the journal is gone and the error text says what failed; files
// moved before the failure stay replaced. The staging folder is left for the
// caller to remove.
std::string swap_in_staged_build(const std::filesystem::path& exe_dir, const staged_build& build,
                                 const std::filesystem::path& staging);

// Once the new version is recorded: removes the journal, then the staging
// folder and the downloaded package.
void end_swap(const std::filesystem::path& exe_dir);

// The whole replacement: the swap, then record_version (which stores
// build.shell_ver in config.ini), then end_swap. The error text of the swap,
// "" on success.
std::string replace_with_staged_build(const std::filesystem::path& exe_dir, const staged_build& build,
                                      const std::filesystem::path& staging,
                                      const std::function<void()>& record_version);

enum class swap_recovery {
    nothing,      // no trace of an update
    cleaned,      // a staging folder without journal: removed, nothing had moved
    rolled_back,  // the new build never took the executable's name: the old one stands
    finished,     // the new build stood: the staged files moved, the version recorded
    failed,       // a file could not be moved: journal and staging stay for the next start
    busy,         // another launcher of the folder holds its update lock: nothing was touched
};

struct recovery_result {
    swap_recovery outcome = swap_recovery::nothing;
    std::string detail;  // what was done or what failed, for the log
};

// Finishes or rolls back what a killed update left; the caller holds the
// folder's update lock, so no other launcher is updating it.
recovery_result recover_self_update(const std::filesystem::path& exe_dir);

// At the start of every launcher mode, before config.ini is read:
// recover_self_update under the folder's update lock, waited for at most
// wait_ms. A live holder is updating the folder: its staging folder and its
// swap are left alone (busy). A holder that was killed left the lock
// abandoned: it is taken and what the holder left is recovered.
recovery_result recover_self_update_exclusively(const std::filesystem::path& exe_dir, unsigned wait_ms);

// Puts <exe_name>.last back under exe_name (after the new build would not start).
bool restore_previous_build(const std::filesystem::path& exe_dir, const std::string& exe_name);

}  // namespace shell
