/*
 * Checks the OS and device identity helpers against the running system. The version test reads the
 * true version through RtlGetVersion and requires get_os_version and get_os_name to match it. The
 * device id test rebuilds the id from its CPU and MAC parts with make_device_id and checks each
 * part's format. Pinned hashes guard the id recipe, and a helper process checks that the id and OS
 * name are stable across processes.
 */
#include "foundation/device_info.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "foundation/win_handle.h"
#include "foundation/win_utils.h"

namespace {

// Known pairs get fixed names, and every 10.x gives "Windows10" (10.7 included). Any other pair
// falls back to "Windows<major>.<minor>", so 6.4 gives "Windows6.4" and 11.0 gives "Windows11.0".
TEST(OsName, TableOfVersions)
{
    const struct {
        int major, minor;
        const char* name;
    } cases[] = {
        {5, 0, "Windows2000"},  {5, 1, "WindowsXP"},  {5, 2, "Windows2003"},  {6, 0, "WindowsVista"},
        {6, 1, "Windows7"},     {6, 2, "Windows8"},   {6, 3, "Windows8_1"},   {10, 0, "Windows10"},
        {10, 7, "Windows10"},   {6, 4, "Windows6.4"}, {11, 0, "Windows11.0"}, {5, 3, "Windows5.3"},
        {4, 10, "Windows4.10"}, {0, 0, "Windows0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utils::os_name_for(c.major, c.minor), c.name) << c.major << "." << c.minor;
}

TEST(OsName, VersionIsTheRunningSystems)
{
    // RtlGetVersion, like the environment block, ignores compatibility manifests.
    using rtl_get_version_fn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // The function is looked up at run time in ntdll. The cast goes through void* to turn the
    // FARPROC into the typed pointer.
    auto rtl_get_version = reinterpret_cast<rtl_get_version_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(rtl_get_version, nullptr);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    // Zero is the success status, and only then is info filled.
    ASSERT_EQ(rtl_get_version(&info), 0);

    // Starting at -1 shows that get_os_version really wrote the out-parameter.
    int minor = -1;
    const int major = utils::get_os_version(&minor);
    EXPECT_EQ(major, static_cast<int>(info.dwMajorVersion));
    EXPECT_EQ(minor, static_cast<int>(info.dwMinorVersion));
    // The minor out-parameter is optional, and the major comes back the same without it.
    EXPECT_EQ(utils::get_os_version(), major);
    EXPECT_EQ(utils::get_os_name(), utils::os_name_for(major, minor));
}

TEST(DeviceId, FormAndParts)
{
    const std::string& id = utils::get_device_id();
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) << id;
    // A second call yields the same address, so the id is one stored string and not rebuilt per
    // call.
    EXPECT_EQ(&utils::get_device_id(), &id);

    const std::string cpu = utils::get_cpu_signature();
    EXPECT_TRUE(std::regex_match(cpu, std::regex("^[0-9A-F]{16}$"))) << cpu;
    const std::string mac = utils::get_mac_address();
    // An empty MAC is allowed. Otherwise it is uppercase hex pairs joined by dashes.
    EXPECT_TRUE(mac.empty() || std::regex_match(mac, std::regex("^[0-9A-F]{2}(-[0-9A-F]{2})*$"))) << mac;
    EXPECT_EQ(id, utils::make_device_id(cpu, mac));

    unsigned regs[4] = {};
    utils::get_cpuid(regs);
    char expected[17];
    // The signature is register 3 then register 0, each as 8 uppercase hex digits: 16 characters,
    // and 17 with the terminator.
    std::snprintf(expected, sizeof expected, "%08X%08X", regs[3], regs[0]);
    EXPECT_EQ(cpu, expected);
}

TEST(DeviceId, SaltStaysTheSameAcrossBuilds)
{
    // Pinned values: a changed salt would give every machine a new identifier.
    EXPECT_EQ(utils::make_device_id("0123456789ABCDEF", ""), "d350fed130efac479d89e8317d739fb6");
    EXPECT_EQ(utils::make_device_id("0123456789ABCDEF", "00-1A-2B-3C-4D-5E"),
              "cc443af1878686b85b902692b6f5ec94");
}

// The fixture program sits beside this module and is given an output path. It writes the device id
// on line one and the OS name on line two.
TEST(DeviceId, SameInAnotherProcess)
{
    const std::filesystem::path exe =
        std::filesystem::path(utils::get_module_path()).parent_path() / L"foundation_d_device_fixture.exe";
    // The process id in the file name keeps test runs that overlap from sharing one file.
    const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                      (L"foundation_d_device_" + std::to_wstring(GetCurrentProcessId()));
    // Both paths are quoted so spaces survive. The buffer goes in writable because CreateProcessW
    // may change it.
    std::wstring cmd = L"\"" + exe.wstring() + L"\" \"" + out.wstring() + L"\"";

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // Owning both handles closes them on every exit, including a failed ASSERT below.
    raii::unique_handle process(pi.hProcess), thread(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    // Starting at 1 keeps a failed GetExitCodeProcess from passing as exit code 0.
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);

    std::ifstream in(out);
    std::string id, os;
    std::getline(in, id);
    std::getline(in, os);
    in.close();
    // The file is removed before the checks, so a mismatch leaves nothing behind.
    std::filesystem::remove(out);
    EXPECT_EQ(id, utils::get_device_id());
    EXPECT_EQ(os, utils::get_os_name());
}

}  // namespace
