#pragma once
// Putting a newer launcher build in place of the running one so that a failure
// at any point leaves the old build working: the package is unpacked into a
// staging folder and checked there first, the running executable is moved
// aside only then, and put back when anything after that fails.

#include <filesystem>
#include <string>

namespace shell {

// Where the launcher package is unpacked before anything is replaced.
std::filesystem::path self_pkg_staging_dir(const std::filesystem::path& exe_dir);

// The launcher version that a file version "a.b.c.d" stands for: its last
// component, as the start of a run records it in [shell] shell_ver.
std::string shell_ver_of_file_version(const std::string& file_version);

// "" when the staged build can replace the running one: the package holds
// shell_name as a file, and that file's version (file_version, "a.b.c.d") is
// not older than the published server_ver. An older one would be found out of
// date again at its first start and updated in a loop.
std::string check_staged_build(const std::filesystem::path& staging, const std::string& shell_name,
                               const std::string& file_version, const std::string& server_ver);

// Moves the running executable to <exe_name>.last (an older one is removed
// first), then every staged file into exe_dir, the staged shell_name becoming
// exe_name. Returns "" on success. On failure the old executable is back
// under exe_name and the error text says what failed; files moved before the
// failure stay replaced. The staging folder is left for the caller to remove.
std::string swap_in_staged_build(const std::filesystem::path& exe_dir, const std::string& exe_name,
                                 const std::string& shell_name, const std::filesystem::path& staging);

// Puts <exe_name>.last back under exe_name (after the new build would not start).
bool restore_previous_build(const std::filesystem::path& exe_dir, const std::string& exe_name);

}  // namespace shell
