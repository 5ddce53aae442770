/*
 * Holds constants only. Each namespace pairs one section's name with that section's keys, so a
 * lookup takes the section and a key from the same namespace. The names namespace instead collects
 * fixed file and folder names, library paths and registry text. Every constant is an inline
 * variable, one object shared by every file that includes this header.
 */
#pragma once
// Names of configuration sections and keys, and fixed file, library and
// registry names, each spelled exactly like the text it stands for. Keys are
// read from the local config.ini (ini_parser) or the server configuration.
// Lookups are case-sensitive; a key name used in two sections is two settings.

#include <filesystem>
#include <string>

namespace cfg {

namespace shell {
// Renaming a section or key text makes the values already stored under the old text unreachable.
inline const std::string section = "shell";
inline const std::string main_page_url = "main_page_url";
inline const std::string jump_game_url = "jump_game_url";
inline const std::string shell_ver = "shell_ver";
inline const std::string shell_url = "shell_url";
inline const std::string shell_name = "shell_name";
inline const std::string is_custom_shell = "is_custom_shell";
inline const std::string shell_download_url = "shell_download_url";
inline const std::string shell_close_type = "shell_close_type";
inline const std::string shell_type = "shell_type";
// A different key from game's app_plat_params, in a different section.
inline const std::string app_plat_params_name = "app_plat_params_name";
}  // namespace shell

namespace shell_skin {
// The section text uses a hyphen where the namespace uses an underscore, as do shell-install,
// shell-libs and shell-uninstall below.
inline const std::string section = "shell-skin";
inline const std::string icon_url = "icon_url";
inline const std::string small_icon_url = "small_icon_url";
// The loader, web loader and shell UIs each have a cfg key and a sprites key; the shell UI has
// three name keys where the others have one.
inline const std::string loader_ui_cfg = "loader_ui_cfg";
inline const std::string loader_ui_sprites = "loader_ui_sprites";
inline const std::string loader_ui_name = "loader_ui_name";
inline const std::string web_loader_ui_cfg = "web_loader_ui_cfg";
inline const std::string web_loader_ui_sprites = "web_loader_ui_sprites";
inline const std::string web_loader_ui_name = "web_loader_ui_name";
inline const std::string shell_ui_cfg = "shell_ui_cfg";
inline const std::string shell_ui_sprites = "shell_ui_sprites";
inline const std::string shell_ui_fixed_name = "shell_ui_fixed_name";
inline const std::string shell_ui_normal_tabs_name = "shell_ui_normal_tabs_name";
inline const std::string shell_ui_normal_name = "shell_ui_normal_name";
}  // namespace shell_skin

namespace game {
inline const std::string section = "game";
inline const std::string app_name = "app_name";
inline const std::string platform = "platform";
// shell_install repeats project_code, game_id and name below.
inline const std::string project_code = "project_code";
inline const std::string game_id = "game_id";
inline const std::string name = "name";
inline const std::string urlcfg_baseurl = "urlcfg_baseurl";
inline const std::string urlcfg_ips = "urlcfg_ips";
inline const std::string game_html_url = "game_html_url";
inline const std::string qos_url = "qos_url";
inline const std::string pkg_ver = "pkg_ver";
inline const std::string pkg_url = "pkg_url";
inline const std::string pkg_path = "pkg_path";
inline const std::string game_type = "game_type";
inline const std::string language = "language";
inline const std::string has_sdk = "has_sdk";
inline const std::string need_d3d_support = "need_d3d_support";
inline const std::string app_id = "app_id";
inline const std::string can_by_zytoken_login = "can_by_zytoken_login";
inline const std::string zy_game_web_url = "zy_game_web_url";
inline const std::string app_plat_params = "app_plat_params";
inline const std::string use_inner_ie_pay = "use_inner_ie_pay";
inline const std::string cdn_url = "cdn_url";
inline const std::string define_platform = "define_platform";
}  // namespace game

namespace sdk {
inline const std::string section = "sdk";
inline const std::string sdk_ver = "sdk_ver";
inline const std::string sdk_url = "sdk_url";
inline const std::string drives_url = "drives_url";
inline const std::string d3d_url = "d3d_url";
}  // namespace sdk

namespace shell_install {
inline const std::string section = "shell-install";
inline const std::string project_code = "project_code";
inline const std::string game_id = "game_id";
inline const std::string name = "name";
inline const std::string install_path = "install_path";
inline const std::string install_need_space = "install_need_space";
inline const std::string uninstall_prompt = "uninstall_prompt";
}  // namespace shell_install

namespace shell_libs {
inline const std::string section = "shell-libs";
// Each library here has a _ver key beside a _url key.
inline const std::string ie_ver = "ie_ver";
inline const std::string ie_url = "ie_url";
inline const std::string cef_ver = "cef_ver";
inline const std::string cef_url = "cef_url";
inline const std::string steam_ver = "steam_ver";
inline const std::string steam_url = "steam_url";
}  // namespace shell_libs

namespace web {
inline const std::string section = "web";
inline const std::string use_360_gameplugin = "use_360_gameplugin";
inline const std::string wan360_plugin_gkey = "wan360_plugin_gkey";
inline const std::string is_url_protocol = "is_url_protocol";
inline const std::string url_protocol = "url_protocol";
inline const std::string auto_download_shell = "auto_download_shell";
inline const std::string download_page_url = "download_page_url";
inline const std::string force_use_shell = "force_use_shell";
inline const std::string web_plugin_ver = "web_plugin_ver";
inline const std::string web_plugin_download_url = "web_plugin_download_url";
inline const std::string reg_plugin_privileges = "reg_plugin_privileges";
}  // namespace web

// Written by the installer into the install folder's config.ini, read by the
// uninstaller.
namespace shell_uninstall {
inline const std::string section = "shell-uninstall";
inline const std::string install_name = "install_name";
inline const std::string reg_path = "reg_path";
inline const std::string desktop_link = "desktop_link";
inline const std::string install_files = "install_files";
inline const std::string prompt = "prompt";
}  // namespace shell_uninstall

// Fixed names. Paths are relative to the executable's folder.
namespace names {
// Relative paths written with '/', to be joined to the executable's folder with operator/.
inline const std::filesystem::path steam_bridge_dll = L"libs/steam/storebridge.dll";
// The same text that register_class in com_win.cpp spells out itself; changing one leaves the
// other as it was.
inline const std::filesystem::path skin_dir = L"skin";
inline const std::string shell_ui_json = "shell_ui.json";
// Same text as the shell_skin key shell_ui_sprites, yet a separate constant, so renaming either
// leaves the other unchanged; the loader and web loader sprite names match their keys in the same
// way.
inline const std::string shell_ui_sprites = "shell_ui_sprites";
inline const std::string loader_ui_json = "loader_ui.json";
inline const std::string loader_ui_sprites = "loader_ui_sprites";
// register_class in com_win.cpp loads files with these same names from the skin folder, using its
// own literals.
inline const std::string icon_ico = "icon.ico";
inline const std::string small_icon_ico = "small_icon.ico";
inline const std::string web_loader_ui_json = "web_loader_ui.json";
inline const std::string web_loader_ui_sprites = "web_loader_ui_sprites";
// The two web host libraries sit in separate folders under libs.
inline const std::filesystem::path cef_host_dll = L"libs/cef/webhost_cef.dll";
inline const std::filesystem::path ie_host_dll = L"libs/ie/webhost_ie.dll";
// Executable names are wide strings, while the JSON and sprite names above are narrow.
inline const std::wstring uninstall_exe = L"uninstall.exe";
inline const std::wstring temp_uninstall_exe = L"temp_ruzevod_uninstall.exe";
inline const std::wstring launcher_exe = L"ruzevod.exe";
inline const std::wstring hallgame_exe = L"hallgame_shell.exe";
inline const std::wstring hallbox_exe = L"hallbox_shell.exe";
inline const std::wstring storefront_exe = L"storefront_shell.exe";
inline const std::wstring web_loader = L"zywebloader";
// Non-ASCII wide text; it comes out right only when the compiler reads this source in its actual
// encoding.
inline const std::wstring publisher = L"墨禾蓝科技有限公司";
// Below HKEY_CURRENT_USER; the install name follows the final backslash.
inline const std::wstring uninstall_reg_path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Lives under libs/ie beside ie_host_dll.
inline const std::filesystem::path ie_plugreg_dll = L"libs/ie/plugreg_ie.dll";
inline const std::filesystem::path qqgame_dir = L"libs/qqgame";
// A bare file name with no folder, unlike the other library paths.
inline const std::filesystem::path qqgame_helper_dll = L"QQGameProcMsgHelper.dll";
// Narrow strings, unlike the wide file names around them.
inline const std::string create_proc_msg_object = "CreateClientProcMsgObject";
inline const std::string release_proc_msg_object = "ReleaseClientProcMsgObject";
}  // namespace names

}  // namespace cfg
