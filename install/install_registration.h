#pragma once
// Places an installation in its folder: the program copied as the launcher and
// the uninstaller, the uninstall entry of the current user, the desktop
// shortcut, and the [shell-uninstall] record of config.ini that the
// uninstaller reads.

#include <memory>
#include <optional>
#include <string>

#include "install/install_changes.h"

class ini_parser;

namespace shell {

struct registration_request {
    std::wstring install_dir;
    std::string install_name;    // UTF-8
    std::wstring display_name;   // DisplayName, and the shortcut's file name
    std::wstring shortcut_text;  // the shortcut's arguments, and the end of DisplayIcon
    std::wstring source_exe;     // empty: the running executable
    bool desktop_link = true;
    bool prompt = true;
};

// The five values of the uninstall entry.
inline constexpr const wchar_t* uninstall_value_names[] = {L"DisplayIcon", L"DisplayName", L"DisplayVersion",
                                                           L"Publisher", L"UninstallString"};

// "" on success. Otherwise the reason, with nothing written past the failed
// step; what was changed before it is recorded in changes for roll_back.
// A shortcut that cannot be made is not a failure: desktop_link is then
// recorded empty. A player's own shortcut of the same name is never replaced:
// the next free name "<name> (2)", ... is taken instead. A reinstall leaves
// one shortcut of its own, the one it records: the one config.ini recorded
// before goes when another name is taken. An uninstall entry of
// another program under the install name refuses the whole installation.
std::string register_install(const registration_request& request, install_changes& changes);

// The install folder's config.ini: nullopt text when there is none. A file
// that does not load gives an error: writing it back would drop its keys.
std::string load_install_config(const std::wstring& install_dir, std::shared_ptr<ini_parser>& ini,
                                std::optional<std::string>& text);

// Whether link is an existing file "*.lnk" directly in desktop_dir (the
// shortcut config.ini records, before it is trusted as ours).
bool is_desktop_shortcut(const std::wstring& link, const std::wstring& desktop_dir);

// Whether link is a shell link to the launcher of the installation in
// install_dir (a reinstall may replace it, the uninstaller removes it).
bool is_own_shortcut(const std::wstring& link, const std::wstring& install_dir);

// The current user's Desktop folder ("" when unknown).
std::wstring desktop_folder();

// ini->set, with the refusal as text: "" when stored.
std::string set_checked(ini_parser& ini, const std::string& section, const std::string& key,
                        const std::string& value);

}  // namespace shell
