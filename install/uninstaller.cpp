#include "install/uninstaller.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "foundation/config_keys.h"
#include "foundation/file_ops.h"
#include "foundation/ini_parser.h"
#include "foundation/last_error.h"
#include "foundation/log.h"
#include "foundation/same_name.h"
#include "foundation/str_util.h"
#include "foundation/win_handle.h"
#include "foundation/win_utils.h"
#include "install/install_registration.h"
#include "install/install_rules.h"
#include "install/shell_install.h"
#include "install/uninstall_rules.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr unsigned first_stage_wait_ms = 30000;
constexpr DWORD retry_pause_ms = 100;

using str_util::utf8;

// Called inside WM_CREATE: ends the process without running static
// destructors under the window procedure, like the launcher's other early ends.
[[noreturn]] void end_process_now()
{
    TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0);
}

bool in_use(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool gone(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Calls op until it succeeds, while it fails because a file is in use (or
// with also_retried) and deadline_tick has not passed.
template <typename Op>
bool retry_while_in_use(Op op, unsigned long long deadline_tick, DWORD also_retried = ERROR_SUCCESS)
{
    for (;;) {
        if (op())
            return true;
        const utils::last_error error;
        const bool retried =
            in_use(error.code()) || (also_retried != ERROR_SUCCESS && error.code() == also_retried);
        if (!retried || GetTickCount64() >= deadline_tick) {
            error.restore();
            return false;
        }
        Sleep(retry_pause_ms);
    }
}

// Whether the uninstall entry key was written by the installation in folder;
// logs why not. Another program's entry, or one that another folder of the
// game took over since, must outlive this uninstall.
bool is_own_uninstall_entry(const std::wstring& key, const std::wstring& folder)
{
    const auto values = utils::reg_read_values(key, {L"Publisher", L"UninstallString"});
    if (is_entry_of_folder(values[0], values[1], folder))
        return true;
    log_printf("uninstall entry %s is not ours (Publisher \"%s\", UninstallString \"%s\"), left alone",
               utf8(key).c_str(), utf8(values[0]).c_str(), utf8(values[1]).c_str());
    return false;
}

// A launcher or game of the folder runs: its ruzevod.exe cannot be opened for
// writing (a running image, or a handle that shares no writing). The instance
// mutex cannot tell, every game's launcher shares it. A read-only file may
// refuse writing before its sharing is checked: the attribute is cleared for
// the check (the file goes next) and put back when the file is in use.
bool launcher_in_use(const std::wstring& folder)
{
    const std::wstring exe = utils::win_path(fs::path(folder) / cfg::names::launcher_exe);
    const DWORD attrs = GetFileAttributesW(exe.c_str());
    const bool read_only = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
    if (read_only)
        SetFileAttributesW(exe.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    const raii::unique_hfile file(CreateFileW(exe.c_str(), FILE_WRITE_DATA,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file)
        return false;
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (held && read_only)
        SetFileAttributesW(exe.c_str(), attrs);
    return held;
}

// What registers the installation with the system: the desktop shortcut and
// the uninstall entry. They go last, once nothing of the folder's own is left,
// so that an installation never loses its way to be uninstalled.
void remove_registration(const ini_parser& ini, const std::string& name_text, const std::wstring& folder,
                         const std::wstring& desktop_dir, unsigned long long deadline)
{
    namespace su = cfg::shell_uninstall;
    const std::wstring link = str_util::to_wide(ini.get(su::section, su::desktop_link, ""));
    if (!link.empty()) {
        if (!is_desktop_shortcut(link, desktop_dir))
            log_printf("desktop_link is not a shortcut on the desktop, left alone: %s", utf8(link).c_str());
        else if (!is_own_shortcut(link, folder))
            log_printf("desktop_link does not lead to this installation's launcher, left alone: %s",
                       utf8(link).c_str());
        else if (!remove_tree(link, deadline)) {
            const utils::last_error err;
            log_printf("remove %s failed, lasterror:%lu", utf8(link).c_str(), err.code());
        }
    }

    // Only the entry of this install name: reg_path is text anyone can edit.
    const std::wstring name = str_util::to_wide(name_text);
    const std::wstring key = uninstall_key(name);
    const std::wstring base = key.substr(0, key.rfind(L'\\'));
    const std::wstring reg_path = str_util::to_wide(ini.get(su::section, su::reg_path, ""));
    if (!reg_path.empty() && !utils::same_name(reg_path, key))
        log_printf("reg_path is not the entry of install_name, ignored: %s", utf8(reg_path).c_str());
    log_printf("reg_base=%s, install_name=%s", utf8(base).c_str(), name_text.c_str());
    if (is_own_uninstall_entry(key, folder))
        utils::reg_delete_key(base, name);
}

// The copy's folder: the temporary folder, else the roaming folder, else the
// install folder's parent.
std::wstring second_stage_dir(const std::wstring& install_dir)
{
    std::wstring dir = utils::get_temp_dir(L"");
    if (dir.empty())
        dir = utils::get_appdata_dir(L"");
    if (dir.empty())
        dir = fs::path(install_dir).parent_path().wstring();
    return dir;
}

[[noreturn]] void start_second_stage(const std::wstring& exe, const std::wstring& install_dir)
{
    const std::wstring copy =
        (fs::path(second_stage_dir(install_dir)) / cfg::names::temp_uninstall_exe).wstring();
    DeleteFileW(copy.c_str());
    // Only a copy made now is started: a stale one left there may be an
    // older build.
    // The folder is the whole command line of the copy, spaces included.
    if (!CopyFileW(exe.c_str(), copy.c_str(), TRUE) || !utils::shell_execute(copy, install_dir)) {
        const std::wstring text = L"Cannot start the uninstaller from " + copy;
        MessageBoxW(nullptr, text.c_str(), L"error", MB_OK);
    }
    end_process_now();
}

}  // namespace

bool remove_tree(const std::wstring& path, unsigned long long deadline_tick)
{
    // The long form, as the unpacker wrote them: a plain path cannot reach a
    // name of 260 characters or more, nor one ending in a dot or a space.
    const std::wstring long_path = utils::win_path(path);
    // A file deleted while another program (a virus scanner) still holds it
    // stays, delete pending, and Windows refuses to read its attributes: it
    // is waited for like a file in use.
    DWORD attrs = INVALID_FILE_ATTRIBUTES;
    const auto read_attributes = [&] {
        attrs = GetFileAttributesW(long_path.c_str());
        return attrs != INVALID_FILE_ATTRIBUTES || gone(GetLastError());
    };
    if (!retry_while_in_use(read_attributes, deadline_tick))
        return false;
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return true;  // gone
    if (attrs & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(long_path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    // Gone by a retry: whoever held it has deleted it, or closed it on delete.
    const auto removed = [](BOOL done) { return done || gone(GetLastError()); };
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return retry_while_in_use([&] { return removed(DeleteFileW(long_path.c_str())); }, deadline_tick);

    DWORD emptied = ERROR_SUCCESS;
    // A junction or symbolic link leads out of the folder: only the link goes.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<fs::path> children;
        const bool listed = utils::list_directory(path, children);
        bool all = true;
        DWORD first_error = ERROR_SUCCESS;
        for (const auto& child : children) {
            if (!remove_tree(child.wstring(), deadline_tick)) {
                if (all)
                    first_error = GetLastError();
                all = false;
            }
        }
        if (!all) {
            SetLastError(first_error);
            return false;
        }
        // Every child went, and still the folder may not be empty for a while:
        // a file that another program (a virus scanner) holds open with delete
        // sharing stays, delete pending, until that handle closes.
        if (listed)
            emptied = ERROR_DIR_NOT_EMPTY;
    }
    return retry_while_in_use([&] { return removed(RemoveDirectoryW(long_path.c_str())); }, deadline_tick,
                              emptied);
}

void wait_for_first_stage(unsigned timeout_ms)
{
    raii::unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return;
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    if (!parent)
        return;
    raii::unique_handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent));
    if (!process)
        return;  // already gone
    // The id may have been reused by now: wait only for a first stage.
    wchar_t image[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process.get(), 0, image, &size) ||
        !utils::same_name(fs::path(std::wstring(image, size)).filename().wstring(),
                          cfg::names::uninstall_exe))
        return;
    log_printf("wait for the first stage to end");
    if (WaitForSingleObject(process.get(), timeout_ms) == WAIT_TIMEOUT)
        log_printf("the first stage is still running after %u ms", timeout_ms);
}

removal remove_installation(const std::wstring& install_dir, const std::wstring& desktop_dir,
                            unsigned retry_ms)
{
    namespace su = cfg::shell_uninstall;
    const std::wstring folder = trim_trailing_separators(install_dir);
    const fs::path dir = folder;
    if (!utils::is_absolute_path(dir) || !dir.has_filename()) {
        log_printf("not an install folder: %s", utf8(folder).c_str());
        return removal::refused;
    }

    // Everything is checked before the first change: a refused folder keeps
    // its shortcut and its entry, so it can still be uninstalled later.
    const auto ini = ini_parser::from_file(utils::win_path(dir / L"config.ini"));
    if (!ini->error.empty()) {
        log_printf("config.ini does not load: %s", ini->error.c_str());
        return removal::refused;
    }
    const std::string name_text = ini->get(su::section, su::install_name, "");
    const std::wstring name = str_util::to_wide(name_text);
    if (const auto why = check_install_name(name); !why.empty()) {
        log_printf("install_name \"%s\" is not usable: %s", name_text.c_str(), why.c_str());
        return removal::refused;
    }
    if (!is_install_folder_name(dir.filename().wstring(), name)) {
        log_printf("name is not eq");
        return removal::refused;
    }

    if (launcher_in_use(folder)) {
        log_printf("%s is in use, a launcher or game of the folder runs: nothing removed",
                   utf8(cfg::names::launcher_exe).c_str());
        return removal::in_use;
    }
    const unsigned long long deadline = GetTickCount64() + retry_ms;

    wchar_t cwd[MAX_PATH * 2];
    const DWORD cwd_size = GetCurrentDirectoryW(MAX_PATH * 2, cwd);
    if (cwd_size > 0 && cwd_size < MAX_PATH * 2 && is_same_or_inside(std::wstring(cwd, cwd_size), folder)) {
        log_printf("change dir to parent!");
        SetCurrentDirectoryW(dir.parent_path().c_str());
    }

    std::vector<std::string> refused;
    const auto entries = removable_entries(ini->get(su::section, su::install_files, ""), &refused);
    std::vector<std::string> stayed;
    const auto remove_entry = [&](const std::string& entry) {
        const std::wstring path = folder + L"\\" + str_util::to_wide(entry);
        log_printf("file_path:%s", utf8(path).c_str());
        if (remove_tree(path, deadline))
            return true;
        const utils::last_error err;
        log_printf("remove %s failed, lasterror:%lu", utf8(path).c_str(), err.code());
        stayed.push_back(entry);
        return false;
    };
    const auto listed = [&](const std::string& entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    };
    const std::string uninstaller = utf8(cfg::names::uninstall_exe);
    const std::string config = "config.ini";
    for (const auto& entry : entries) {
        if (entry != uninstaller && entry != config)
            remove_entry(entry);
    }
    for (const auto& entry : refused)
        log_printf("install_files entry refused: %s", entry.c_str());

    // What uninstalls the installation goes only when everything else has
    // gone: uninstall.exe first, as a second first stage may still hold it,
    // then config.ini. When config.ini stays, so must the uninstaller that
    // reads it: this program is a copy of it.
    bool uninstaller_gone = false;
    if (stayed.empty() && listed(uninstaller))
        uninstaller_gone = remove_entry(uninstaller);
    if (stayed.empty() && listed(config) && !remove_entry(config) && uninstaller_gone) {
        const std::wstring exe = folder + L"\\" + cfg::names::uninstall_exe;
        if (!CopyFileW(utils::get_module_path().c_str(), utils::win_path(exe).c_str(), TRUE)) {
            const utils::last_error err;
            log_printf("put back %s failed, lasterror:%lu", utf8(exe).c_str(), err.code());
        }
    }
    if (!stayed.empty()) {
        std::string names;
        for (const auto& entry : stayed)
            names += (names.empty() ? "" : ",") + entry;
        log_printf("uninstall did not finish, still there: %s", names.c_str());
        return removal::unfinished;
    }

    remove_registration(*ini, name_text, folder, desktop_dir, deadline);

    // Only when nothing else is left in it (a player's own files stay). The first stage or the
    // system may still hold the folder for a moment after its process ended.
    const std::wstring long_folder = utils::win_path(folder);
    if (!retry_while_in_use([&] { return RemoveDirectoryW(long_folder.c_str()) != FALSE; }, deadline) &&
        GetLastError() != ERROR_DIR_NOT_EMPTY)
        log_printf("remove %s failed, lasterror:%lu", utf8(folder).c_str(), GetLastError());
    log_printf("uninstall finished");
    return removal::done;
}

void uninstall(const shell_install& install, const std::wstring& cmd_line)
{
    const std::string lang = utf8(utils::reg_read_values(L"Software\\dezara", {L"lang"})[0]);
    const std::wstring exe = utils::get_module_path();
    const std::wstring exe_dir = fs::path(exe).parent_path().wstring();
    const std::wstring args = unquote(cmd_line);

    if (install.exe_name == cfg::names::uninstall_exe) {
        const auto ini = ini_parser::from_file(fs::path(exe_dir) / L"config.ini");
        if (ini->get(cfg::shell_uninstall::section, cfg::shell_uninstall::prompt, "") == "true") {
            const confirm_texts texts = uninstall_confirm_texts(lang);
            if (MessageBoxW(nullptr, texts.text.c_str(), texts.caption.c_str(), MB_OKCANCEL) != IDOK)
                end_process_now();
        }
        if (args.empty())
            start_second_stage(exe, exe_dir);
        end_process_now();
    }
    if (install.exe_name != cfg::names::temp_uninstall_exe || args.empty())
        end_process_now();

    const std::wstring folder = trim_trailing_separators(args);
    const std::wstring parent = fs::path(folder).parent_path().wstring();
    log_init(fs::path(utils::get_appdata_dir(parent)) / L"ruzevod_uninstall.log");
    wait_for_first_stage(first_stage_wait_ms);
    const auto show = [](const confirm_texts& box) {
        MessageBoxW(nullptr, box.text.c_str(), box.caption.c_str(), MB_OK);
    };
    switch (remove_installation(folder, desktop_folder())) {
        case removal::done:
            break;
        case removal::refused:
            show({str_util::to_wide(config_corrupted_text), L"error"});
            break;
        case removal::in_use:
            show(uninstall_in_use_texts(lang));
            break;
        case removal::unfinished:
            show(uninstall_unfinished_texts(lang));
            break;
    }
}

}  // namespace shell
