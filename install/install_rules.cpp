/*
 * The rules of installing reduced to string and number work: it checks an install name against
 * Windows file-name limits, builds and parses the DisplayIcon value, and names the registry key
 * and the lock. It also picks a drive, parses the needed space, and composes the launcher's
 * command line and the shortcut names. Nothing here calls the system, so each result depends only
 * on the arguments and the header's constant tables.
 */
#include "install/install_rules.h"

#include <climits>

#include "foundation/safe_file_name.h"
#include "foundation/same_name.h"
#include "foundation/str_util.h"

namespace shell {

namespace {

// Device names are ASCII, and so is the system's test for them.
wchar_t fold_ascii(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool is_device_name(std::wstring_view name)
{
    // Windows opens these as devices whatever extension follows.
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ')
        name.remove_suffix(1);
    std::wstring upper;
    for (wchar_t c : name)
        upper += fold_ascii(c);
    for (std::wstring_view d : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (upper == d)
            return true;
    }
    // COM and LPT count only with exactly one more character, a digit or a superscript 1 to 3, so
    // "COM1" is a device and "COM10" is not.
    if (upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT"))) {
        const wchar_t n = upper[3];
        return (n >= L'0' && n <= L'9') || n == L'\u00b9' || n == L'\u00b2' || n == L'\u00b3';
    }
    return false;
}

}  // namespace

std::string installed_entries_text()
{
    std::string text;
    for (auto e : installed_entries) {
        if (!text.empty())
            text += ',';
        text += e;
    }
    return text;
}

std::string check_install_name(const std::wstring& name)
{
    if (name.empty())
        return "it is empty";
    if (name == L"." || name == L"..")
        return "it names the parent folder itself";
    // The checks run in order and return the first reason found, so a name that holds a separator
    // and ends in a dot reports the separator.
    for (wchar_t c : name) {
        if (is_separator(c))
            return "it holds a path separator";
        if (c < 0x20 || c == 0x7F)
            return "it holds a control character";
        if (std::wstring_view(L"<>:\"|?*").find(c) != std::wstring_view::npos)
            return "it holds a character that file names cannot hold";
    }
    if (name.back() == L'.' || name.back() == L' ')
        return "it ends in a dot or a space";
    if (is_device_name(name))
        return "it is a device name";
    return {};
}

std::wstring display_icon_value(const std::wstring& exe_path, const std::wstring& shortcut_text)
{
    return exe_path + L" " + shortcut_text;
}

std::wstring exe_path_from_display_icon(std::wstring_view value)
{
    // A quoted path runs to the closing quote; with no closing quote, everything after the opening
    // quote is taken.
    if (!value.empty() && value.front() == L'"') {
        const auto close = value.find(L'"', 1);
        return std::wstring(
            value.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1));
    }
    // The launcher's own name ends the path wherever its spaces are.
    constexpr std::wstring_view exe = L"\\ruzevod.exe";
    // Each position is tried, and the first match followed by a space or the end wins: "C:\My
    // Games\ruzevod.exe --x" yields "C:\My Games\ruzevod.exe", although the folder name holds a
    // space.
    for (std::size_t at = 0; at + exe.size() <= value.size(); ++at) {
        const std::size_t end = at + exe.size();
        if (utils::same_name(value.substr(at, exe.size()), exe) &&
            (end == value.size() || value[end] == L' '))
            return std::wstring(value.substr(0, end));
    }
    // Without the launcher name, the value is cut at its first space, or kept whole when it has
    // none.
    return std::wstring(value.substr(0, value.find(L' ')));
}

std::wstring uninstall_key(const std::wstring& install_name)
{
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + install_name;
}

std::wstring install_lock_name(std::wstring_view install_name)
{
    // Folder and entry names compare without case: so does the lock's.
    return L"Local\\ruzevod-install-" + utils::upper_name(install_name);
}

std::uint64_t wanted_bytes(int need_gib)
{
    // The value is sign-extended through int64 first, so a negative need becomes a huge unsigned
    // count; 2 gives 2147483648.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(need_gib)) << 30;
}

int choose_drive(const std::vector<drive_candidate>& candidates, int need_gib)
{
    const std::uint64_t wanted = wanted_bytes(need_gib);
    int best = -1;
    std::uint64_t best_free = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        if (!c.fixed || !c.free_known)
            continue;
        // The best candidate is updated before the early return, and only on strictly more space,
        // so a drive with 0 free bytes never becomes best and a tie keeps the earlier index. For
        // example, a need of 10 GiB with drives holding 4 and 12 GiB returns index 1.
        if (c.free_bytes > best_free) {
            best = static_cast<int>(i);
            best_free = c.free_bytes;
        }
        if (c.free_bytes >= wanted)
            return static_cast<int>(i);
    }
    return best;
}

int parse_need_gib(const std::string& text)
{
    std::size_t i = 0;
    // Leading spaces and the characters \t through \r are skipped, then one optional sign: " -7x"
    // gives -7.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Parsing stops once the magnitude passes INT_MAX, so a long run of digits cannot overflow
        // value; a negative one clamps to INT_MIN.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

std::string join_plat_params(const std::vector<std::string>& params)
{
    std::string text;
    for (const auto& p : params) {
        if (!text.empty())
            text += ',';
        text += p;
    }
    return text;
}

std::string launch_cmd(const std::string& token, const std::string& cmd_line_utf8)
{
    return "token=" + token + "&org_cmd=" + str_util::url_encode(cmd_line_utf8);
}

std::wstring installed_launcher_cmd_line(const std::wstring& exe_path, const std::wstring& launch_text)
{
    return L"\"" + exe_path + L"\" " + launch_text;
}

bool wants_desktop_link(const std::string& cmd_line_utf8)
{
    const auto items = str_util::split_to_map(cmd_line_utf8, " ", "=");
    return str_util::map_get_or(items, "--source", "") != "FC";
}

std::wstring shortcut_file_name(const std::wstring& display_name, const std::wstring& install_name)
{
    std::wstring name = utils::safe_file_name(display_name);
    if (name.empty())
        name = utils::safe_file_name(install_name);
    return name;
}

std::wstring numbered_shortcut_name(const std::wstring& file_name, int n)
{
    if (n <= 1)
        return file_name;
    const std::wstring suffix = L" (" + std::to_wstring(n) + L")";
    // For n = 2 the suffix " (2)" is 4 characters, so the base is cut to safe_file_name_max minus
    // 4 before the suffix is appended.
    return utils::safe_file_name(file_name, utils::safe_file_name_max - suffix.size()) + suffix;
}

}  // namespace shell
