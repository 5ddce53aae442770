/*
 * Picks the folder a game is installed into, and checks whether an existing folder or uninstall
 * entry may be reused. query_install_candidates gathers the drives and their free space, and
 * choose_install_folder uses choose_drive to pick a root. It then walks the name suffixes until
 * one gives a usable folder. registered_install_dir and foreign_entry_refusal read the
 * HKEY_CURRENT_USER uninstall entry of the install name: it is trusted only when its Publisher is
 * ours. The folder it names must also still hold the launcher and a config.ini of that install
 * name.
 */
#include "install/install_folder.h"

#include <windows.h>

#include <system_error>

#include "foundation/config_keys.h"
#include "foundation/file_ops.h"
#include "foundation/ini_parser.h"
#include "foundation/same_name.h"
#include "foundation/str_util.h"
#include "foundation/win_handle.h"
#include "foundation/win_utils.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

// A folder that cannot be listed counts as not empty, so it is never taken.
bool is_empty_folder(const fs::path& dir)
{
    std::vector<fs::path> entries;
    return utils::list_directory(dir, entries) && entries.empty();
}

drive_candidate query_candidate(const std::wstring& folder)
{
    drive_candidate c;
    c.root = folder;
    const std::wstring drive_root = fs::path(folder).root_path().wstring();
    // A relative folder has no root path, so it counts as not fixed. Unknown free space is
    // reported as 0 bytes.
    c.fixed = !drive_root.empty() && GetDriveTypeW(drive_root.c_str()) == DRIVE_FIXED;
    ULARGE_INTEGER available{};
    c.free_known = GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) != FALSE;
    c.free_bytes = c.free_known ? available.QuadPart : 0;
    return c;
}

}  // namespace

bool is_earlier_installation(const fs::path& dir, const std::string& install_name)
{
    if (!utils::is_regular_file(dir / cfg::names::launcher_exe))
        return false;
    const fs::path config = dir / L"config.ini";
    if (!utils::is_regular_file(config))
        return false;
    const auto ini = ini_parser::from_file(config);
    // A config.ini that fails to parse counts as no earlier installation.
    return ini->error.empty() &&
           ini->get(cfg::shell_uninstall::section, cfg::shell_uninstall::install_name, "") == install_name;
}

std::wstring registered_install_dir(const std::string& install_name)
{
    const auto values = utils::reg_read_values(uninstall_key(str_util::to_wide(install_name)),
                                               {L"Publisher", L"DisplayIcon"});
    // reg_read_values returns one text per name, so both indices always exist; a missing value
    // reads as "".
    if (values[0] != cfg::names::publisher || values[1].empty())
        return {};
    const fs::path exe = exe_path_from_display_icon(values[1]);
    // A relative or bare file name in DisplayIcon is refused, so no folder is resolved against the
    // current directory.
    if (!exe.has_parent_path() || !utils::is_absolute_path(exe))
        return {};
    const fs::path dir = exe.parent_path();
    if (!utils::same_name(exe.filename().wstring(), cfg::names::launcher_exe) ||
        !is_earlier_installation(dir, install_name))
        return {};
    return dir.wstring();
}

std::string foreign_entry_refusal(const std::string& install_name)
{
    const std::wstring key = uninstall_key(str_util::to_wide(install_name));
    {
        raii::unique_hkey k;
        // The block closes the key again; it is opened only to tell a missing entry, which is no
        // refusal, from an existing one.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, k.put()) != ERROR_SUCCESS)
            return {};
    }
    const auto values = utils::reg_read_values(key, {L"Publisher", L"DisplayName"});
    if (values[0] == cfg::names::publisher)
        return {};
    return "get game config failed! install_path \"" + install_name +
           "\" is the uninstall entry of another program: \"" + str_util::from_wide(values[1]) +
           "\" (Publisher \"" + str_util::from_wide(values[0]) + "\")";
}

std::vector<drive_candidate> query_install_candidates()
{
    std::vector<drive_candidate> candidates;
    for (const wchar_t* root : {L"d:\\", L"", L"e:\\", L"f:\\", L"g:\\", L"h:\\"})
        candidates.push_back(query_candidate(*root ? root : utils::get_appdata_dir(L"d:\\")));
    return candidates;
}

folder_choice choose_install_folder(const std::string& install_name, int need_gib,
                                    const std::vector<drive_candidate>& candidates)
{
    folder_choice choice;
    // A negative index means choose_drive found no usable drive.
    const int chosen = choose_drive(candidates, need_gib);
    if (chosen < 0) {
        choice.error = no_fixed_drive_text;
        return choice;
    }
    const fs::path root = candidates[static_cast<std::size_t>(chosen)].root;
    const std::wstring name = str_util::to_wide(install_name);
    // Suffixes are tried in order. A path that exists but is a file, or a foreign or non-empty
    // folder, moves on to the next suffix.
    for (auto suffix : install_dir_suffixes) {
        const fs::path dir = root / (name + std::wstring(suffix));
        if (utils::path_exists(dir)) {
            // Someone else's folder of that name must stay untouched: the
            // uninstaller later deletes the installed entries in it by name.
            if (utils::is_directory(dir) &&
                (is_empty_folder(dir) || is_earlier_installation(dir, install_name))) {
                choice.dir = dir.wstring();
                return choice;
            }
            continue;
        }
        bool created = false;
        // The folder must have been created by this call. One that another process made in the
        // meantime is not recorded as created, and the next suffix is tried.
        if (utils::create_directories(dir, &created) == 0 && created) {
            choice.dir = dir.wstring();
            choice.created = true;
            return choice;
        }
    }
    // Reached when every suffix was either taken or could not be created.
    choice.error = no_install_path_text;
    return choice;
}

}  // namespace shell
