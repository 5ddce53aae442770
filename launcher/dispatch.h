#pragma once
// Which role a start plays, from the executable's file name and command line,
// and the texts each role reads from them; no I/O here.

#include <string>
#include <vector>

namespace launcher {

enum class launch_mode {
    uninstaller,
    quit_silently,  // the command line holds "://"
    qq_hall,
    qq_box,
    steam,
    plain,
    installer,
};

// Names compare exactly and case-sensitively, in the order the roles are tried.
launch_mode choose_mode(const std::wstring& exe_name, const std::wstring& cmd_line);

// What the installer takes from its own name or the string table.
struct installer_name {
    bool valid = false;  // false: the name does not have the installer's shape
    std::string app_name;
    std::string platform;
    std::vector<std::string> plat_params;
    std::string token;
};

// "<app>-<platform>[_param...][-<token>]..." where each part is made of word
// characters (letters, digits, "_"); nothing else is required of the rest.
installer_name parse_installer_file_name(const std::wstring& exe_name);

// Entries 104 and 105 of the string table name the application and the
// platform unless either is "-"; the file name (less ".exe") then carries only
// the platform parameters after its first "_"-separated word.
installer_name parse_installer_name(const std::wstring& exe_name, const std::string& s104,
                                    const std::string& s105);

// The plain launcher's command line "token=...&org_cmd=...": token unchanged,
// org_cmd URL-decoded; the first occurrence of a key wins.
struct plain_cmd {
    std::string token;
    std::string org_cmd;
};
plain_cmd parse_plain_cmd(const std::string& cmd_line_utf8);

enum class connector_kind { plain, p2144, xunwan };

// [game] define_platform, compared exactly.
connector_kind choose_connector(const std::string& define_platform);

}  // namespace launcher
