#pragma once
// The rules of installing that need no system calls: which install names are
// usable as a folder and registry key name, how the uninstall entry is written
// and read back, which drive is chosen, and what the installed launcher is
// started with.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Tried in this order after the install name when a folder of that name cannot be used.
inline constexpr std::array<std::wstring_view, 5> install_dir_suffixes = {L"", L"_webgame", L"_wg", L"_x86",
                                                                          L"_win32"};

// The entries of an install folder that an installation owns and the uninstaller removes.
inline constexpr std::array<std::string_view, 8> installed_entries = {
    "libs", "res", "skin", "log", "tmp", "config.ini", "ruzevod.exe", "uninstall.exe"};

// installed_entries joined by "," (the [shell-uninstall] install_files value).
std::string installed_entries_text();

// Why the install name cannot name a folder and a registry key of its own, or
// "" when it can: it must not be empty, ".", "..", hold a path separator, a
// reserved or control character, end in a dot or space, or be a device name.
std::string check_install_name(const std::wstring& name);

// The DisplayIcon value: the launcher's path, one space, the shortcut text.
std::wstring display_icon_value(const std::wstring& exe_path, const std::wstring& shortcut_text);

// The launcher's path back from a DisplayIcon value, also when the path holds
// spaces: a quoted path, else the text up to "ruzevod.exe" followed by a space
// or the end, else the text up to the first space.
std::wstring exe_path_from_display_icon(std::wstring_view value);

// The uninstall entry of an install name, below HKEY_CURRENT_USER.
std::wstring uninstall_key(const std::wstring& install_name);

// The named mutex of an install name in the user's session: one for all the
// spellings of the name that name the same folder and entry.
std::wstring install_lock_name(std::wstring_view install_name);

// One candidate root of the folder choice, as the system reported it.
struct drive_candidate {
    std::wstring root;        // the folder the install folder is made in
    bool fixed = false;       // a fixed drive
    bool free_known = false;  // its free space could be read
    std::uint64_t free_bytes = 0;
};

// need_gib GiB in bytes, as an unsigned 64-bit count (a negative need asks
// for more than any drive has).
std::uint64_t wanted_bytes(int need_gib);

// The index of the chosen candidate, or -1 when no fixed candidate has a
// readable, non-zero free space: the first fixed candidate with at least the
// wanted space, else the one with the most free space (the earlier one on a tie).
int choose_drive(const std::vector<drive_candidate>& candidates, int need_gib);

// A leading decimal integer, like atoi, clamped to int; 0 when there is none.
int parse_need_gib(const std::string& text);

// The platform parameters joined by ",", with no leading comma for empty
// parameters at the start.
std::string join_plat_params(const std::vector<std::string>& params);

// "token=<token>&org_cmd=<command line URL-encoded>".
std::string launch_cmd(const std::string& token, const std::string& cmd_line_utf8);

// The installed launcher's command line: its path quoted, so that a space in
// it cannot change the first argument, then one space and the launch text.
std::wstring installed_launcher_cmd_line(const std::wstring& exe_path, const std::wstring& launch_text);

// Whether the installer's command line asks for the desktop shortcut: unless
// its "--source" item is exactly "FC".
bool wants_desktop_link(const std::string& cmd_line_utf8);

// The shortcut's file name: the display name made one safe file name, or the
// install name's when nothing usable is left of it.
std::wstring shortcut_file_name(const std::wstring& display_name, const std::wstring& install_name);

// How many names the desktop shortcut tries: "<name>", "<name> (2)", ...
inline constexpr int max_shortcut_number = 100;

// The shortcut's file name number n (from 1): file_name itself, then
// "<file_name> (n)", the name cut so that the whole stays a safe file name.
std::wstring numbered_shortcut_name(const std::wstring& file_name, int n);

}  // namespace shell
