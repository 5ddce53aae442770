#pragma once
// The executable's folder, file name and command line, with the tests of the
// file name that choose the mode.

#include <filesystem>
#include <string>

namespace shell {

class shell_install {
public:
    shell_install(const std::filesystem::path& exe_dir, const std::filesystem::path& exe_name,
                  const std::wstring& cmd_line);

    bool is_shell_exe() const { return exe_name == L"ruzevod.exe"; }
    bool is_box_exe() const { return exe_name == L"hallbox_shell.exe"; }
    bool is_storefront_exe() const { return exe_name == L"storefront_shell.exe"; }

    std::wstring install_dir;  // the executable folder for the launcher names, else empty
    std::wstring exe_name;
    std::wstring cmd_line;
};

}  // namespace shell
