/*
 * Maps the executable's name and command line to one launch role, and turns the installer's name,
 * its string-table texts and the plain launcher's command line into fields. choose_mode settles
 * the role by plain comparisons. For the installer, parse_installer_name either defers to
 * parse_installer_file_name or takes the application and platform from the string table. Both
 * paths get their platform parameters from split_params. is_word and word_run stand in for a regex
 * word-character scan.
 */
#include "launcher/dispatch.h"

#include <cwctype>

#include "foundation/str_util.h"

namespace launcher {

launch_mode choose_mode(const std::wstring& exe_name, const std::wstring& cmd_line)
{
    // The uninstaller names are tried before the "://" test, so an uninstaller still runs whatever
    // its command line holds.
    if (exe_name == L"uninstall.exe" || exe_name == L"temp_ruzevod_uninstall.exe")
        return launch_mode::uninstaller;
    // For every other name, a command line holding "://" ends the run before any role name is
    // compared.
    if (cmd_line.find(L"://") != std::wstring::npos)
        return launch_mode::quit_silently;
    if (exe_name == L"hallgame_shell.exe")
        return launch_mode::qq_hall;
    if (exe_name == L"hallbox_shell.exe")
        return launch_mode::qq_box;
    if (exe_name == L"storefront_shell.exe")
        return launch_mode::steam;
    if (exe_name == L"ruzevod.exe")
        return launch_mode::plain;
    // Any other name lands here, including a known name in different case.
    return launch_mode::installer;
}

namespace {

bool is_word(wchar_t c)
{
    // Below 0x80 the test matches \w exactly; above it, iswalnum decides under the current C
    // locale.
    if (c < 0x80)
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
    return std::iswalnum(static_cast<std::wint_t>(c)) != 0;
}

// Length of the run of word characters starting at `at`.
std::size_t word_run(const std::wstring& s, std::size_t at)
{
    std::size_t n = 0;
    // A start at or past the end gives 0 without reading out of range.
    while (at + n < s.size() && is_word(s[at + n]))
        ++n;
    return n;
}

// Splits the parameter text at "_" and drops its first item, which it returns.
std::string split_params(const std::string& text, std::vector<std::string>& rest)
{
    // Example: "qq_a_b" returns "qq" and leaves rest as {"a","b"}; rest is replaced, not appended
    // to.
    auto items = str_util::split(text, "_");
    if (items.empty())
        return {};
    std::string first = items.front();
    rest.assign(items.begin() + 1, items.end());
    return first;
}

}  // namespace

installer_name parse_installer_file_name(const std::wstring& name)
{
    // Same matches as ^(\w+)-(\w+)(-(\w+))?.* : the runs are maximal because
    // "-" is not a word character.
    installer_name r;
    const std::size_t app = word_run(name, 0);
    // Trace "game-qq_x1-tok9.exe": app is 4 ("game"), params_at is 5, and the run "qq_x1" has
    // length 5. pos is 10, a "-", and the token run "tok9" follows. ".exe" is ignored, giving
    // platform "qq", plat_params {"x1"} and token "tok9".
    if (app == 0 || app >= name.size() || name[app] != L'-')
        return r;
    const std::size_t params_at = app + 1;
    const std::size_t params = word_run(name, params_at);
    if (params == 0)
        return r;
    std::size_t pos = params_at + params;
    std::wstring token;
    // A trailing "-" with no word character after it leaves the token empty but the name still
    // valid.
    if (pos < name.size() && name[pos] == L'-') {
        const std::size_t t = word_run(name, pos + 1);
        if (t > 0)
            token = name.substr(pos + 1, t);
    }
    r.valid = true;
    r.app_name = str_util::from_wide(name.substr(0, app));
    r.token = str_util::from_wide(token);
    r.platform = split_params(str_util::from_wide(name.substr(params_at, params)), r.plat_params);
    return r;
}

installer_name parse_installer_name(const std::wstring& exe_name, const std::string& s104,
                                    const std::string& s105)
{
    // Either entry being "-" is enough; the other entry is then ignored.
    if (s104 == "-" || s105 == "-")
        return parse_installer_file_name(exe_name);
    installer_name r;
    r.valid = true;
    r.app_name = s104;
    r.platform = s105;
    // The last four characters are cut whatever they are; a name of four characters or fewer gives
    // an empty stem.
    const std::wstring stem = exe_name.size() > 4 ? exe_name.substr(0, exe_name.size() - 4) : std::wstring();
    // The stem's first "_" item is dropped: "setup_a_b.exe" gives plat_params {"a","b"}.
    split_params(str_util::from_wide(stem), r.plat_params);
    return r;
}

plain_cmd parse_plain_cmd(const std::string& cmd_line_utf8)
{
    const auto items = str_util::split_to_map(cmd_line_utf8, "&", "=");
    plain_cmd r;
    r.token = str_util::map_get_or(items, "token", "");
    r.org_cmd = str_util::url_decode(str_util::map_get_or(items, "org_cmd", ""));
    return r;
}

connector_kind choose_connector(const std::string& define_platform)
{
    // Any other value, including an empty one, gives the plain connector.
    if (define_platform == "ERYISISI")
        return connector_kind::p2144;
    if (define_platform == "XUNWAN")
        return connector_kind::xunwan;
    return connector_kind::plain;
}

}  // namespace launcher
