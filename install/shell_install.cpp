/*
 * Picks the install folder and registers an installation there, recording each change in changes_
 * so undo_install can take back this run's work. For the three launcher names the constructor
 * presets install_dir to the executable's folder, and choose_install_dir then returns it
 * unchanged. Otherwise the folder comes from an earlier registration under install_name, or else
 * from a fresh choice whose created folder is recorded. register_install copies the members into a
 * request that shares changes_.
 */
#include "install/shell_install.h"

#include "install/install_folder.h"
#include "install/install_registration.h"

namespace shell {

shell_install::shell_install(const std::filesystem::path& exe_dir, const std::filesystem::path& exe_name_,
                             const std::wstring& cmd_line_)
    : exe_name(exe_name_.wstring()), cmd_line(cmd_line_)
{
    // A non-empty install_dir set here makes choose_install_dir return at once, skipping both the
    // registry lookup and the drive search.
    if (exe_name == L"ruzevod.exe" || exe_name == L"hallgame_shell.exe" ||
        exe_name == L"storefront_shell.exe")
        install_dir = exe_dir.wstring();
}

const std::wstring& shell_install::choose_install_dir(int need_gib, std::string& error)
{
    if (!install_dir.empty())
        return install_dir;
    // A reinstallation goes back to its folder, whatever space is free there.
    if (auto dir = registered_install_dir(install_name); !dir.empty()) {
        install_dir = dir;
        return install_dir;
    }
    const folder_choice choice = choose_install_folder(install_name, need_gib, query_install_candidates());
    if (!choice.error.empty()) {
        error = choice.error;
        // install_dir is still empty here, so the caller gets an empty folder along with the error
        // text.
        return install_dir;
    }
    install_dir = choice.dir;
    // Only a folder this run created is recorded, so a folder that already existed is not among
    // the changes undo_install takes back.
    if (choice.created)
        changes_.created_folder(install_dir);
    return install_dir;
}

std::string shell_install::register_install(const std::wstring& source_exe, bool desktop_link, bool prompt)
{
    registration_request r;
    // The request copies install_dir as it stands: the folder choose_install_dir settled on, or
    // empty if no folder was chosen.
    r.install_dir = install_dir;
    r.install_name = install_name;
    r.display_name = display_name;
    r.shortcut_text = shortcut_text;
    r.source_exe = source_exe;
    r.desktop_link = desktop_link;
    r.prompt = prompt;
    return shell::register_install(r, changes_);
}

void shell_install::undo_install()
{
    changes_.roll_back();
}

}  // namespace shell
