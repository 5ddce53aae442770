// The installed launcher's command line as Windows splits it into arguments.

#include "install/install_rules.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "foundation/str_util.h"
#include "foundation/win_handle.h"

namespace {

// Converts the command line to UTF-8, used only in the failure message.
std::string narrow(const std::wstring& w)
{
    return str_util::from_wide(w);
}

TEST(LaunchText, InstalledLauncherPathIsItsFirstArgumentDespiteSpaces)
{
    for (const wchar_t* exe :
         {L"D:\\G1\\ruzevod.exe", L"C:\\Users\\John Smith\\AppData\\Roaming\\My Game\\ruzevod.exe"}) {
        // The second path has spaces in several folders; unless the launcher path is quoted,
        // CommandLineToArgvW would split it into many arguments.
        const std::wstring cmd = shell::installed_launcher_cmd_line(exe, L"token=t&org_cmd=a+b");
        int argc = 0;
        const raii::unique_local_ptr<LPWSTR> args(CommandLineToArgvW(cmd.c_str(), &argc));
        ASSERT_TRUE(args);
        LPWSTR* const argv = args.get();
        // Exactly two arguments: the whole launcher path and the argument text passed through
        // unchanged.
        ASSERT_EQ(argc, 2) << narrow(cmd);
        EXPECT_EQ(std::wstring(argv[0]), exe);
        EXPECT_EQ(std::wstring(argv[1]), L"token=t&org_cmd=a+b");
    }
}

}  // namespace
