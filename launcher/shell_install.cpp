/*
 * Keeps the executable's file name and command line, and sets install_dir to its folder only for
 * three exact launcher names.
 */
#include "launcher/shell_install.h"

namespace shell {

shell_install::shell_install(const std::filesystem::path& exe_dir, const std::filesystem::path& exe_name_,
                             const std::wstring& cmd_line_)
    : exe_name(exe_name_.wstring()), cmd_line(cmd_line_)
{
    // The match is exact and case-sensitive, so any other spelling leaves install_dir empty.
    if (exe_name == L"ruzevod.exe" || exe_name == L"hallgame_shell.exe" ||
        exe_name == L"storefront_shell.exe")
        install_dir = exe_dir.wstring();
}

}  // namespace shell
