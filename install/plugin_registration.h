#pragma once
// Copies the publisher's browser plugins from the launcher's libs\plugin folder
// into the user's plugin folder and registers them: the Internet Explorer
// plugin through its DllInstall, the Mozilla-family plugin through a registry
// key of the current user.

#include <filesystem>
#include <string>

namespace shell {

inline constexpr const wchar_t* ie_plugin_file = L"RiVeveRadudiRU.dll";
inline constexpr const wchar_t* np_plugin_file = L"dureveririziza.dll";
// Below HKEY_CURRENT_USER.
inline constexpr const wchar_t* mozilla_plugin_key =
    L"Software\\MozillaPlugins\\@ruzevod.com/zygameplugin,version=1.0.0.5";

inline constexpr const char* plugin_missing_text = "注册游戏运行插件失败!!";
inline constexpr const char* plugin_failed_text = "注册游戏运行插件失败！";

// Registers into <roaming application data>\dizazera under mozilla_plugin_key.
// admin asks for the machine-wide registration; on return it is true only when
// that registration succeeded. Returns "" on success, else the failure text.
std::string register_plugins(const std::filesystem::path& exe_dir, const std::wstring& language, bool& admin);

// The same into the given folder and key (tests use their own). An empty
// plugin_dir fails: the plugin folder would otherwise depend on the current
// directory.
std::string register_plugins_into(const std::filesystem::path& exe_dir,
                                  const std::filesystem::path& plugin_dir, const std::wstring& mozilla_key,
                                  const std::wstring& language, bool& admin);

// <appdata>\dizazera; empty when the application-data folder is unknown.
std::filesystem::path plugin_dir_for(const std::wstring& appdata_dir);

// What DllInstall(TRUE, ...) gets: "--lang=<language>", and for a per-user
// registration "--user=true" right after it, with no separator.
std::wstring dll_install_cmd_line(const std::wstring& language, bool admin);

// Whether the loader registers the plugins, given [web] reg_plugin_privileges:
// always after the plugin package was replaced (its new files must be copied
// and registered), else on a first run (empty value) and to upgrade a "normal"
// registration once the launcher has administrator rights.
bool plugin_registration_needed(const std::string& recorded, bool is_admin, bool plugin_package_updated);

// The value recorded after a successful registration.
inline const char* recorded_privilege(bool admin)
{
    return admin ? "admin" : "normal";
}

}  // namespace shell
