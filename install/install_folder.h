#pragma once
// Where a game is installed: the folder of an earlier installation registered
// for the same install name, else a folder named after the install name on
// the first fixed drive with enough free space. A folder that already exists is
// used only when it is empty or holds an earlier installation of the game.

#include <filesystem>
#include <string>
#include <vector>

#include "install/install_rules.h"

namespace shell {

inline constexpr const char* no_fixed_drive_text = "Can't find fixed driver to install game!";
inline constexpr const char* no_install_path_text = "Can't find path to install game!";

// The launcher and a config.ini whose [shell-uninstall] install_name is
// install_name: what an installation of this game leaves in its folder.
bool is_earlier_installation(const std::filesystem::path& dir, const std::string& install_name);

// The folder of the installation that the uninstall entry of install_name
// records (publisher ours, DisplayIcon naming the launcher), when that folder
// still holds it; "" otherwise.
std::wstring registered_install_dir(const std::string& install_name);

// Why install_name cannot be installed when its uninstall entry exists and is
// someone else's (its Publisher is not ours): ours would overwrite it, and our
// uninstaller would later delete it. "" when there is no entry or it is ours.
std::string foreign_entry_refusal(const std::string& install_name);

// "d:\", the roaming application-data folder, "e:\" to "h:\", each with its
// drive type and the free space available to the caller.
std::vector<drive_candidate> query_install_candidates();

struct folder_choice {
    std::wstring dir;      // empty on failure
    bool created = false;  // the folder did not exist before
    std::string error;     // one of the two texts above on failure
};

// The drive and folder choice without the registered installation: the first
// usable folder of install_name plus a suffix under the chosen root.
folder_choice choose_install_folder(const std::string& install_name, int need_gib,
                                    const std::vector<drive_candidate>& candidates);

}  // namespace shell
