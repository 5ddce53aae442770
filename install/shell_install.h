#pragma once
// The executable's folder, file name and command line, with the tests of the
// file name that choose the mode, and the install members: the folder an
// installer chooses and what it registers there.

#include <filesystem>
#include <string>

#include "install/install_changes.h"

namespace shell {

class shell_install {
public:
    shell_install(const std::filesystem::path& exe_dir, const std::filesystem::path& exe_name,
                  const std::wstring& cmd_line);

    bool is_shell_exe() const { return exe_name == L"ruzevod.exe"; }
    bool is_box_exe() const { return exe_name == L"hallbox_shell.exe"; }
    bool is_storefront_exe() const { return exe_name == L"storefront_shell.exe"; }

    void set_install_name(const std::string& name) { install_name = name; }
    void set_display_name(const std::wstring& name) { display_name = name; }
    void set_shortcut_name(const std::wstring& text) { shortcut_text = text; }

    // The install folder: the one already set, else the folder of an earlier
    // installation registered under the install name, else a new or empty
    // folder named after it on the first fixed drive with need_gib GiB free.
    // On failure install_dir stays empty and error holds the reason.
    const std::wstring& choose_install_dir(int need_gib, std::string& error);

    // Copies source_exe (empty: the running executable) into the install folder
    // as the launcher and the uninstaller, writes the uninstall entry, the
    // desktop shortcut when asked for, and [shell-uninstall] of config.ini.
    // "" on success; otherwise the reason, and undo_install takes back what
    // this run changed.
    std::string register_install(const std::wstring& source_exe, bool desktop_link, bool prompt);

    // Takes back what choose_install_dir and register_install changed in this
    // run: a created folder, copied files, the uninstall entry, the shortcut.
    void undo_install();
    // What this run changed, for later steps of the installer to add to.
    install_changes& changes() { return changes_; }

    std::wstring install_dir;  // the executable folder for the launcher names, else empty
    std::wstring exe_name;
    std::wstring cmd_line;
    std::string install_name;    // UTF-8: folder name, uninstall key name, [shell-uninstall] install_name
    std::wstring display_name;   // DisplayName and the shortcut's file name
    std::wstring shortcut_text;  // the shortcut's arguments

private:
    install_changes changes_;
};

}  // namespace shell
