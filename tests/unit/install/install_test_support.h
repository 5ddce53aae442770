#pragma once
// Helpers of the install tests: files, config.ini text, and uninstall entries
// of test install names that are removed with the test.

#include <windows.h>

#include <filesystem>
#include <string>

#include "foundation/win_handle.h"
#include "install/install_rules.h"
#include "tests/unit/support/temp_folder.h"

namespace install_test {

namespace fs = std::filesystem;

using test_support::read_file;

// Replaces the file with text, making its folder first.
inline void write_file(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    test_support::write_file(p, text);
}

// An install name no other test run uses; its uninstall entry goes with the object.
class test_entry {
public:
    explicit test_entry(const std::string& tag)
        : name_("RzUnit_" + tag + "_" + std::to_string(GetCurrentProcessId()))
    {
        remove();
    }
    ~test_entry() { remove(); }
    test_entry(const test_entry&) = delete;
    test_entry& operator=(const test_entry&) = delete;

    const std::string& name() const { return name_; }
    std::wstring wname() const { return std::wstring(name_.begin(), name_.end()); }
    std::wstring key() const { return shell::uninstall_key(wname()); }
    bool key_exists() const
    {
        raii::unique_hkey k;
        return RegOpenKeyExW(HKEY_CURRENT_USER, key().c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
    }

private:
    void remove() { RegDeleteKeyW(HKEY_CURRENT_USER, key().c_str()); }
    std::string name_;
};

// A folder that holds what an installation of install_name leaves.
inline void make_installation(const fs::path& dir, const std::string& install_name,
                              const std::string& more = "")
{
    write_file(dir / L"ruzevod.exe", "exe");
    write_file(dir / L"config.ini", "[shell-uninstall]\ninstall_name=" + install_name + "\n" + more);
}

}  // namespace install_test
