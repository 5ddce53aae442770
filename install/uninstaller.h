#pragma once
// The uninstaller, in two stages. Run as uninstall.exe from the install folder
// with no arguments, it asks for confirmation when the installation asked for
// it, copies itself into the temporary folder as temp_ruzevod_uninstall.exe,
// starts the copy with the install folder as its command line and ends, so no
// file of the folder stays open. The copy removes the installed entries of the
// folder, then the desktop shortcut and the uninstall entry: only what the
// installer made, only when config.ini describes this folder and no launcher
// of it runs, and what uninstalls it again only once everything else is gone.

#include <string>

namespace shell {

class shell_install;

inline constexpr const char* config_corrupted_text = "config.ini is corrupted! Cannot be uninstalled!";

// Ends the process itself in the first stage and on every early end (no
// teardown runs under the window procedure); returns at the end of the second.
void uninstall(const shell_install& install, const std::wstring& cmd_line);

// What the second stage did with an install folder.
enum class removal {
    done,        // the installation is gone (a player's own files stay)
    refused,     // config.ini does not describe this folder: nothing changed
    in_use,      // a launcher or game of the folder runs: nothing changed
    unfinished,  // an entry of the folder stayed: so did what uninstalls it again
};

// How long a file in use is retried before the removal gives up on it.
inline constexpr unsigned in_use_retry_ms = 10000;

// The second stage's work on one install folder.
removal remove_installation(const std::wstring& install_dir, const std::wstring& desktop_dir,
                            unsigned retry_ms = in_use_retry_ms);

// Removes a file, or a folder with everything in it, through the long path
// form and without following a junction or symbolic link (the link itself is
// removed). A removal that fails because the file is in use is retried until
// deadline_tick (GetTickCount64), and so is a folder that stays not empty
// after all its children went (one of them still delete pending).
bool remove_tree(const std::wstring& path, unsigned long long deadline_tick);

// Waits, at most timeout_ms, for the process that started this one when it is
// the first stage (an "uninstall.exe"), so that it has let go of its folder.
void wait_for_first_stage(unsigned timeout_ms);

}  // namespace shell
