#pragma once
// The rules of uninstalling that need no system calls: which folder belongs to
// an installation, which paths lie inside it, which recorded entries may be
// removed, and the confirmation texts.

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Whether a folder name is install_name, alone or with one of the suffixes,
// ignoring case.
bool is_install_folder_name(std::wstring_view folder_name, std::wstring_view install_name);

// Whether path is folder itself or lies under it, ignoring case, on whole
// path components ("C:\G1Dir2" is not under "C:\G1Dir"). "/" counts as "\".
bool is_same_or_inside(std::wstring_view path, std::wstring_view folder);

// Whether two paths name the same file as Windows compares them: ignoring
// case, "/" as "\\", trailing separators aside.
bool same_path(std::wstring_view a, std::wstring_view b);

// Whether an uninstall entry with these values is the one an installation in
// folder wrote: our publisher, and an UninstallString (quoted or not) naming
// the folder's uninstall.exe.
bool is_entry_of_folder(std::wstring_view publisher, std::wstring_view uninstall_string,
                        std::wstring_view folder);

// A quoted UninstallString or command-line path, without its quotes.
std::wstring unquote(std::wstring_view text);

// The [shell-uninstall] install_files entries the uninstaller may remove: those
// of installed_entries, each once, in the listed order. The others go to refused.
std::vector<std::string> removable_entries(const std::string& install_files,
                                           std::vector<std::string>* refused);

// The confirmation box of the uninstaller, by the exact value of
// HKCU\Software\dezara lang.
struct confirm_texts {
    std::wstring text;
    std::wstring caption;
};
confirm_texts uninstall_confirm_texts(const std::string& lang);

// The boxes of a second stage that stops, by the same choice of language and
// with the same caption: the game runs, so nothing was removed; or something
// stayed, so the uninstall did not finish.
confirm_texts uninstall_in_use_texts(const std::string& lang);
confirm_texts uninstall_unfinished_texts(const std::string& lang);

// A path without trailing separators (a drive root keeps its own).
std::wstring trim_trailing_separators(std::wstring_view path);

}  // namespace shell
