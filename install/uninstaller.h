#pragma once
// The uninstaller, in two stages. Run as uninstall.exe from the install folder
// with no arguments, it asks for confirmation when the installation asked for
// it, copies itself into the temporary folder as temp_ruzevod_uninstall.exe,
// starts the copy with the install folder as its command line and ends, so no
// file of the folder stays open. The copy removes the desktop shortcut, the
// uninstall entry and the installed entries of the folder: only what the
// installer made, and only when config.ini describes this folder.

#include <string>

namespace shell {

class shell_install;

inline constexpr const char* config_corrupted_text = "config.ini is corrupted! Cannot be uninstalled!";

// Ends the process itself in the first stage and on every early end (no
// teardown runs under the window procedure); returns at the end of the second.
void uninstall(const shell_install& install, const std::wstring& cmd_line);

// The second stage's work on one install folder. "" when the installation was
// removed; otherwise the text to show, and nothing was changed.
std::string remove_installation(const std::wstring& install_dir, const std::wstring& desktop_dir);

// Removes a file, or a folder with everything in it, without following a
// junction or symbolic link (the link itself is removed). A removal that fails
// because the file is in use is retried until deadline_tick (GetTickCount64).
bool remove_tree(const std::wstring& path, unsigned long long deadline_tick);

// Waits, at most timeout_ms, for the process that started this one when it is
// the first stage (an "uninstall.exe"), so that it has let go of its folder.
void wait_for_first_stage(unsigned timeout_ms);

}  // namespace shell
