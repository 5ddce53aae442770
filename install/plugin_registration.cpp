/*
 * Installs the browser plugins for the current user: register_plugins resolves the "dizazera"
 * folder under the app data directory and passes it to register_plugins_into. That copies both
 * plugin files from the executable's libs\plugin folder, loads the Internet Explorer plugin, calls
 * its DllInstall export, and then writes the Path value of the Mozilla plugin key. The admin flag
 * is both input and output: on return it tells whether an admin registration succeeded.
 * plugin_registration_needed decides from the recorded mode whether registration has to run again.
 */
#include "install/plugin_registration.h"

#include <windows.h>

#include <system_error>

#include "foundation/file_ops.h"
#include "foundation/last_error.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/win_handle.h"
#include "foundation/win_utils.h"

namespace shell {

namespace {

using DllInstallFn = HRESULT(__stdcall*)(BOOL, PCWSTR);

using str_util::utf8;

bool is_file(const std::filesystem::path& p)
{
    return utils::is_regular_file(p);
}

}  // namespace

std::filesystem::path plugin_dir_for(const std::wstring& appdata_dir)
{
    // An unknown app data folder yields an empty path, which register_plugins_into refuses.
    if (appdata_dir.empty())
        return {};
    return std::filesystem::path(appdata_dir) / L"dizazera";
}

std::wstring dll_install_cmd_line(const std::wstring& language, bool admin)
{
    std::wstring cmd = L"--lang=" + language;
    if (!admin)
        cmd += L"--user=true";
    return cmd;
}

bool plugin_registration_needed(const std::string& recorded, bool is_admin, bool plugin_package_updated)
{
    // Registration runs again after a plugin package update or when nothing is recorded. Otherwise
    // it runs only when a "normal" record meets an admin run: "admin" recorded with no update
    // gives false.
    if (plugin_package_updated || recorded.empty())
        return true;
    return recorded == "normal" && is_admin;
}

std::string register_plugins(const std::filesystem::path& exe_dir, const std::wstring& language, bool& admin)
{
    return register_plugins_into(exe_dir, plugin_dir_for(utils::get_appdata_dir(L"")), mozilla_plugin_key,
                                 language, admin);
}

std::string register_plugins_into(const std::filesystem::path& exe_dir,
                                  const std::filesystem::path& plugin_dir, const std::wstring& mozilla_key,
                                  const std::wstring& language, bool& admin)
{
    // A relative path would resolve against the current folder, so only an absolute one is used.
    if (plugin_dir.empty() || !utils::is_absolute_path(plugin_dir)) {
        log_printf("plugin_path unknown: %s", utf8(plugin_dir).c_str());
        return plugin_missing_text;
    }

    if (!utils::is_directory(plugin_dir)) {
        // A folder that cannot be made is only logged: the copy then fails, and the file check
        // below returns plugin_missing_text.
        if (const DWORD e = utils::create_directories(plugin_dir))
            log_printf("create plugin_path %s failed! err: %d", utf8(plugin_dir).c_str(),
                       static_cast<int>(e));
    }

    const std::filesystem::path source_dir = exe_dir / L"libs" / L"plugin";
    for (const wchar_t* name : {ie_plugin_file, np_plugin_file}) {
        // A file in use cannot be replaced; the registration goes on with the one there.
        if (!CopyFileW((source_dir / name).c_str(), (plugin_dir / name).c_str(), FALSE)) {
            const utils::last_error err;
            log_printf("copy file %s failed! err: %d", str_util::from_wide(name).c_str(),
                       static_cast<int>(err.code()));
        }
    }

    const std::filesystem::path ie_plugin = plugin_dir / ie_plugin_file;
    if (!is_file(ie_plugin)) {
        log_printf("没找到ie插件文件：%s", utf8(ie_plugin).c_str());
        return plugin_missing_text;
    }

    {
        // The module lives only in this block, so the library is unloaded before the registry
        // write.
        raii::unique_hmodule module(LoadLibraryW(ie_plugin.c_str()));
        const auto dll_install = module ? reinterpret_cast<DllInstallFn>(reinterpret_cast<void*>(
                                              GetProcAddress(module.get(), "DllInstall")))
                                        : nullptr;
        if (!dll_install) {
            log_printf("注册ie插件失败，未发现 DllInstall 函数入口");
            return plugin_failed_text;
        }

        const std::wstring cmd = dll_install_cmd_line(language, admin);
        if (admin) {
            // admin is cleared before the calls so that every failure return reports it false. The
            // removal's result is only logged, and admin is set back only when the new
            // registration succeeds.
            admin = false;
            const HRESULT removed = dll_install(FALSE, L"");
            log_printf("卸载admin-ie插件, 调用 DllInstall 函数返回: %d", static_cast<int>(removed));
            const HRESULT hr = dll_install(TRUE, cmd.c_str());
            if (FAILED(hr)) {
                log_printf("注册admin-ie插件失败，调用 DllInstall 函数返回: %d", static_cast<int>(hr));
                return plugin_failed_text;
            }
            log_printf("注册admin-ie插件成功");
            admin = true;
        } else {
            const HRESULT hr = dll_install(TRUE, cmd.c_str());
            if (FAILED(hr)) {
                log_printf("注册ie插件失败，调用 DllInstall 函数返回: %d", static_cast<int>(hr));
                return plugin_failed_text;
            }
            log_printf("注册ie插件成功");
        }
    }

    // Only the Internet Explorer plugin is required. The Mozilla key names
    // where its plugin belongs even when that file is not there (yet): a
    // missing copy was logged above and a later plugin package brings it.
    const std::filesystem::path np_plugin = plugin_dir / np_plugin_file;
    if (!utils::reg_write_values(mozilla_key, {{L"Path", np_plugin.wstring()}})) {
        log_printf("注册chrome插件失败: %s", str_util::from_wide(mozilla_key).c_str());
        return plugin_failed_text;
    }
    log_printf("注册chrome插件成功");
    return {};
}

}  // namespace shell
