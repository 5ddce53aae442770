#include "install/install_registration.h"

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/config_keys.h"
#include "foundation/ini_parser.h"
#include "foundation/kill_point.h"
#include "foundation/last_error.h"
#include "foundation/log.h"
#include "foundation/same_name.h"
#include "foundation/str_util.h"
#include "foundation/win_utils.h"
#include "install/install_folder.h"
#include "install/install_rules.h"
#include "install/uninstall_rules.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

using str_util::utf8;

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void clear_read_only(const std::wstring& path)
{
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
}

// Both copies are made beside their targets first, then moved over them: a
// failed copy leaves an earlier installation's files as they were. The
// launcher goes first, as the one most likely in use. CopyFileW keeps the
// source's attributes: an installer run from a disc or a read-only share
// would make read-only copies, which a later copy cannot replace and whose
// running launcher the uninstaller could not see.
utils::result copy_executables(const std::wstring& source, const std::vector<std::wstring>& targets,
                               install_changes& changes)
{
    std::vector<std::wstring> copies;
    const auto drop_copies = [&] {
        for (const auto& c : copies)
            DeleteFileW(c.c_str());
    };
    for (const auto& target : targets) {
        copies.push_back(target + L".tmp");
        clear_read_only(copies.back());  // left by a run that ended before its move
        if (!CopyFileW(source.c_str(), copies.back().c_str(), FALSE)) {
            const utils::last_error err;
            drop_copies();
            return utils::result::failure(
                log_printf("copy file %s failed! err: %lu", utf8(target).c_str(), err.code()), err.code());
        }
        clear_read_only(copies.back());
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const bool existed = exists(targets[i]);
        clear_read_only(targets[i]);
        if (!MoveFileExW(copies[i].c_str(), targets[i].c_str(), MOVEFILE_REPLACE_EXISTING)) {
            const utils::last_error err;
            drop_copies();
            return utils::result::failure(
                log_printf("copy file %s failed! err: %lu", utf8(targets[i]).c_str(), err.code()),
                err.code());
        }
        if (!existed)
            changes.created_file(targets[i]);
    }
    return {};
}

// A shortcut make_desktop_shortcut made, and what it replaced.
struct made_shortcut {
    std::wstring path;                  // "" when none could be made
    std::optional<std::string> before;  // nullopt: there was none
};

// The first of "<file_name>.lnk", "<file_name> (2).lnk", ... on the desktop
// that is free or already this installation's; what it replaces is kept for
// roll_back.
made_shortcut make_desktop_shortcut(const std::wstring& desktop, const std::wstring& launcher,
                                    const std::wstring& file_name, const std::wstring& args,
                                    const std::wstring& install_dir, install_changes& changes)
{
    for (int n = 1; n <= max_shortcut_number; ++n) {
        const std::wstring name = numbered_shortcut_name(file_name, n);
        const std::wstring path = desktop + L"\\" + name + L".lnk";
        made_shortcut made;
        if (!exists(path)) {
            changes.created_file(path);
        } else if (!is_own_shortcut(path, install_dir)) {
            continue;
        } else if ((made.before = read_whole_file(path))) {
            changes.replaced_file(path, made.before);
        } else {
            continue;  // what it held could not be put back
        }
        made.path = utils::create_desktop_shortcut(launcher, name, args, L"");
        return made;
    }
    log_printf("no free desktop shortcut name for %s after %d tries", utf8(file_name).c_str(),
               max_shortcut_number);
    return {};
}

// Deletes a shortcut, a read-only one too; when it stays, its attributes are
// as they were.
bool delete_shortcut(const std::wstring& path)
{
    const DWORD attrs = GetFileAttributesW(path.c_str());
    const bool read_only = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
    if (read_only)
        SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (DeleteFileW(path.c_str()))
        return true;
    const utils::last_error err;
    if (read_only)
        SetFileAttributesW(path.c_str(), attrs);
    err.restore();
    return false;
}

// make_desktop_shortcut, keeping exactly one shortcut of ours on the desktop,
// the one returned to be recorded: the one an earlier run recorded goes when
// another is made (a player's own shortcut of the name may have gone since,
// freeing a lower number); when it cannot go, or none could be made, it stays
// the one recorded and the new one is taken back. The player's shortcuts stay.
std::wstring place_desktop_shortcut(const std::wstring& launcher, const std::wstring& file_name,
                                    const std::wstring& args, const std::wstring& install_dir,
                                    const std::wstring& recorded, install_changes& changes)
{
    const std::wstring desktop = desktop_folder();
    if (desktop.empty() || file_name.empty())
        return {};
    const bool recorded_ours =
        is_desktop_shortcut(recorded, desktop) && is_own_shortcut(recorded, install_dir);
    const made_shortcut made =
        make_desktop_shortcut(desktop, launcher, file_name, args, install_dir, changes);
    if (!recorded_ours)
        return made.path;
    if (made.path.empty())
        return recorded;
    if (same_path(made.path, recorded))
        return made.path;
    if (auto before = read_whole_file(recorded)) {
        changes.replaced_file(recorded, std::move(before));
        if (delete_shortcut(recorded))
            return made.path;
        log_printf("remove the earlier shortcut %s failed, lasterror:%lu, it stays the one recorded",
                   utf8(recorded).c_str(), GetLastError());
    } else {
        log_printf("the earlier shortcut %s cannot be read to be put back, it stays the one recorded",
                   utf8(recorded).c_str());
    }
    const bool taken_back =
        made.before ? write_whole_file(made.path, *made.before) : DeleteFileW(made.path.c_str());
    if (!taken_back)
        log_printf("take back the new shortcut %s failed, lasterror:%lu", utf8(made.path).c_str(),
                   GetLastError());
    return recorded;
}

}  // namespace

bool is_desktop_shortcut(const std::wstring& link, const std::wstring& desktop_dir)
{
    const fs::path p = link;
    if (!utils::same_name(p.extension().wstring(), L".lnk") || !p.has_parent_path() ||
        !same_path(p.parent_path().wstring(), desktop_dir))
        return false;
    const DWORD attrs = GetFileAttributesW(link.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_own_shortcut(const std::wstring& link, const std::wstring& install_dir)
{
    const std::wstring target = utils::shortcut_target(link);
    return !target.empty() && same_path(target, (fs::path(install_dir) / cfg::names::launcher_exe).wstring());
}

std::wstring desktop_folder()
{
    wchar_t buf[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, buf)))
        return {};
    return buf;
}

std::string set_checked(ini_parser& ini, const std::string& section, const std::string& key,
                        const std::string& value)
{
    if (ini.set(section, key, value))
        return {};
    return "the value of [" + section + "] " + key + " cannot be stored in config.ini: " + value;
}

std::string load_install_config(const std::wstring& install_dir, std::shared_ptr<ini_parser>& ini,
                                std::optional<std::string>& text)
{
    const std::wstring path = (fs::path(install_dir) / L"config.ini").wstring();
    text.reset();
    if (exists(path)) {
        text = read_whole_file(path);
        if (!text)
            return "config.ini of the install folder cannot be read: " + utf8(path);
    }
    ini = ini_parser::from_text(text ? *text : std::string());
    if (!ini->error.empty())
        return "config.ini of the install folder does not load: " + ini->error;
    return {};
}

std::string register_install(const registration_request& r, install_changes& changes)
{
    const fs::path dir = r.install_dir;
    const std::wstring source = r.source_exe.empty() ? utils::get_module_path() : r.source_exe;
    const std::wstring launcher = (dir / cfg::names::launcher_exe).wstring();
    const std::wstring uninstaller = (dir / cfg::names::uninstall_exe).wstring();
    const std::wstring config = (dir / L"config.ini").wstring();
    const std::wstring name = str_util::to_wide(r.install_name);
    const std::wstring key = uninstall_key(name);
    namespace su = cfg::shell_uninstall;

    // Everything that can be refused is checked before the first write.
    if (auto err = foreign_entry_refusal(r.install_name); !err.empty())
        return err;
    std::shared_ptr<ini_parser> ini;
    std::optional<std::string> config_before;
    if (auto err = load_install_config(r.install_dir, ini, config_before); !err.empty())
        return err;
    for (const auto& [k, v] :
         {std::pair{su::install_name, r.install_name}, std::pair{su::reg_path, utf8(key)},
          std::pair{su::install_files, installed_entries_text()},
          std::pair{su::prompt, std::string(r.prompt ? "true" : "false")}}) {
        if (auto err = set_checked(*ini, su::section, k, v); !err.empty())
            return err;
    }

    if (const utils::result copied = copy_executables(source, {launcher, uninstaller}, changes); !copied)
        return copied.text();

    changes.replaced_key(key, {std::begin(uninstall_value_names), std::end(uninstall_value_names)});
    // Publisher first, then UninstallString: an entry that a killed installer
    // left half-written is ours from its first value on, and the next
    // installation takes it over instead of calling it another program's.
    const std::vector<std::pair<std::wstring, std::wstring>> values = {
        {L"Publisher", cfg::names::publisher},
        // Quoted: an unquoted path with a space would start the uninstaller
        // with the rest of the path as its command line.
        {L"UninstallString", L"\"" + uninstaller + L"\""},
        {L"DisplayIcon", display_icon_value(launcher, r.shortcut_text)},
        {L"DisplayName", r.display_name},
        {L"DisplayVersion", utils::get_file_version(source)},
    };
    for (const auto& value : values) {
        if (!utils::reg_write_values(key, {value}))
            return log_printf("write registry failed! HKEY_CURRENT_USER\\%s", utf8(key).c_str());
        kill_point::reached("install.entry_value");
    }

    if (r.desktop_link) {
        const std::wstring file_name = shortcut_file_name(r.display_name, name);
        const std::wstring recorded = str_util::to_wide(ini->get(su::section, su::desktop_link, ""));
        const std::wstring link =
            place_desktop_shortcut(launcher, file_name, r.shortcut_text, r.install_dir, recorded, changes);
        if (link.empty())
            log_printf("create desktop shortcut %s failed", utf8(file_name).c_str());
        if (auto err = set_checked(*ini, su::section, su::desktop_link, utf8(link)); !err.empty())
            return err;
    }

    changes.replaced_file(config, config_before);
    std::string err;
    if (!ini->save(config, &err))
        return log_printf("write config.ini failed: %s", err.c_str());
    return {};
}

}  // namespace shell
