/*
 * Tests plugin registration in two parts: the pure rules for the DllInstall command line, the
 * plugin folder and when registration is needed, and register_plugins_into run against a temporary
 * launcher folder, plugin folder and registry key. The fixture copies the two plugin libraries
 * built beside the test executable into the launcher's libs\plugin. It also clears the environment
 * variables that steer them, and TearDown removes the folder and the key tree. The ie_plugin_file
 * library logs one JSON line per call beside its installed copy, and calls() reads these back as
 * DllInstall calls.
 */
#include "install/plugin_registration.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/json11.h"
#include "foundation/win_handle.h"
#include "foundation/win_utils.h"
#include "tests/unit/support/temp_share.h"

namespace {

namespace fs = std::filesystem;

TEST(PluginCmdLine, LanguageAndUserFlagWithoutSeparator)
{
    // Machine-wide passes only the language. Per user appends --user=true with no separator.
    EXPECT_EQ(shell::dll_install_cmd_line(L"cn", true), L"--lang=cn");
    EXPECT_EQ(shell::dll_install_cmd_line(L"cn", false), L"--lang=cn--user=true");
    EXPECT_EQ(shell::dll_install_cmd_line(L"en", false), L"--lang=en--user=true");
}

TEST(PluginDir, UnderAppDataOrNothing)
{
    EXPECT_EQ(shell::plugin_dir_for(L"C:\\users\\me\\AppData\\Roaming"),
              fs::path(L"C:\\users\\me\\AppData\\Roaming\\dizazera"));
    // An empty app data folder gives an empty path, not a relative dizazera folder.
    EXPECT_TRUE(shell::plugin_dir_for(L"").empty());
}

TEST(PluginPrivilege, WhenTheLoaderRegisters)
{
    // With nothing recorded, registration is always needed. After "normal", only an admin run
    // registers again, and after "admin" nothing more is needed. Any other text, "Normal"
    // included, is left alone. An update forces registration in every case.
    struct row {
        const char* recorded;
        bool admin;
        bool updated;
        bool needed;
    } rows[] = {
        {"", false, false, true},
        {"", true, false, true},
        {"normal", false, false, false},
        {"normal", true, false, true},
        {"admin", false, false, false},
        {"admin", true, false, false},
        {"Normal", true, false, false},
        {"other", true, false, false},
        {"other", false, false, false},
        // A replaced plugin package is registered again whatever was recorded.
        {"admin", false, true, true},
        {"admin", true, true, true},
        {"normal", false, true, true},
        {"other", false, true, true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::plugin_registration_needed(r.recorded, r.admin, r.updated), r.needed)
            << "recorded=\"" << r.recorded << "\" admin=" << r.admin << " updated=" << r.updated;
    // These are the exact strings the rule above matches.
    EXPECT_STREQ(shell::recorded_privilege(true), "admin");
    EXPECT_STREQ(shell::recorded_privilege(false), "normal");
}

fs::path test_exe_dir()
{
    // The folder of the running test module, where the built plugin libraries sit under
    // libs\plugin.
    return fs::path(utils::get_module_path()).parent_path();
}

std::string read_file(const fs::path& p)
{
    // A file that cannot be opened reads as an empty string, so calls() finds no calls when
    // nothing was logged.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text)
{
    // Parent folders are made first, and an existing file is truncated.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// One logged DllInstall call: install or removal, its command line, and the path the loaded
// library had.
struct dll_call {
    bool install;
    std::string cmd_line;
    std::string path;
};

// A launcher folder with the stand-ins in libs\plugin, an empty plugin folder
// and a registry key of its own; all removed afterwards.
class PluginRegistration : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // The process id plus a counter shared by every test in the process keeps the folders and
        // keys of separate runs and tests apart.
        static int counter = 0;
        const std::wstring unique =
            std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        root_ = fs::path(base) / (L"plugin_tests_" + unique);
        exe_dir_ = root_ / L"app";
        plugin_dir_ = root_ / L"roaming" / L"dizazera";
        fs::create_directories(exe_dir_ / L"libs" / L"plugin");
        // The folder is fresh, so copy_file never meets an existing target here.
        for (const wchar_t* name : {shell::ie_plugin_file, shell::np_plugin_file})
            fs::copy_file(test_exe_dir() / L"libs" / L"plugin" / name, source(name));
        key_parent_ = L"Software\\ruzevod-tests\\plugins-" + unique;
        key_ = key_parent_ + L"\\MozillaPlugins\\@ruzevod.com/zygameplugin,version=1.0.0.5";
        // Clears the variables so no setting of an earlier test leaks in. Only the share test sets
        // the log path.
        SetEnvironmentVariableW(L"STANDIN_PLUGIN_LOG", nullptr);
        SetEnvironmentVariableW(L"STANDIN_PLUGIN_RESULT", nullptr);
        SetEnvironmentVariableW(L"STANDIN_PLUGIN_UNINSTALL_RESULT", nullptr);
    }

    void TearDown() override
    {
        SetEnvironmentVariableW(L"STANDIN_PLUGIN_RESULT", nullptr);
        SetEnvironmentVariableW(L"STANDIN_PLUGIN_UNINSTALL_RESULT", nullptr);
        // Deleting the parent tree removes the plugin key and anything written beside it. The
        // error_code overload keeps remove_all from throwing.
        RegDeleteTreeW(HKEY_CURRENT_USER, key_parent_.c_str());
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path source(const wchar_t* name) const { return exe_dir_ / L"libs" / L"plugin" / name; }

    // admin is read and written. On input it asks for a machine-wide registration; on output, as
    // the tests check, it tells whether one was done. The result is "" on success or a failure
    // text.
    std::string run(const std::wstring& language, bool& admin)
    {
        return shell::register_plugins_into(exe_dir_, plugin_dir_, key_, language, admin);
    }

    // What the installed IE plugin saw, in order.
    std::vector<dll_call> calls() const
    {
        std::vector<dll_call> out;
        std::istringstream lines(
            read_file(plugin_dir_ / (std::wstring(shell::ie_plugin_file) + L".calls.jsonl")));
        // Only DllInstall lines are kept, and every line must parse as JSON.
        for (std::string line; std::getline(lines, line);) {
            std::string err;
            const auto j = json11::Json::parse(line, err);
            EXPECT_TRUE(err.empty()) << line;
            if (j["function"].string_value() == "DllInstall")
                out.push_back(
                    {j["install"].bool_value(), j["cmd_line"].string_value(), j["path"].string_value()});
        }
        return out;
    }

    // The Mozilla key's "Path", or "" when the key is not there.
    std::wstring mozilla_path() const { return utils::reg_read_values(key_, {L"Path"})[0]; }

    bool key_exists() const
    {
        raii::unique_hkey k;
        return RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
    }

    fs::path root_, exe_dir_, plugin_dir_;
    std::wstring key_parent_, key_;
};

TEST_F(PluginRegistration, PerUserCopiesCallsInstallOnceAndWritesTheKey)
{
    bool admin = false;
    EXPECT_EQ(run(L"cn", admin), "");
    EXPECT_FALSE(admin);

    for (const wchar_t* name : {shell::ie_plugin_file, shell::np_plugin_file})
        EXPECT_EQ(read_file(plugin_dir_ / name), read_file(source(name)));
    const auto seen = calls();
    // Per user makes one DllInstall call: an install with the per-user command line on the copy in
    // the plugin folder.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].install);
    EXPECT_EQ(seen[0].cmd_line, "--lang=cn--user=true");
    // The copy in the plugin folder is the one registered, not the source.
    EXPECT_EQ(fs::path(seen[0].path), plugin_dir_ / shell::ie_plugin_file);
    EXPECT_EQ(fs::path(mozilla_path()), plugin_dir_ / shell::np_plugin_file);
}

TEST_F(PluginRegistration, MachineWideRemovesFirstThenInstalls)
{
    bool admin = true;
    EXPECT_EQ(run(L"en", admin), "");
    EXPECT_TRUE(admin);
    const auto seen = calls();
    // Machine-wide first removes, with install false and an empty command line, then installs with
    // only the language.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].install);
    EXPECT_EQ(seen[0].cmd_line, "");
    EXPECT_TRUE(seen[1].install);
    EXPECT_EQ(seen[1].cmd_line, "--lang=en");
    EXPECT_EQ(fs::path(mozilla_path()), plugin_dir_ / shell::np_plugin_file);
}

TEST_F(PluginRegistration, FailedRemovalDoesNotStopTheMachineWideRegistration)
{
    // A negative HRESULT from the removal is ignored: both calls still happen and the run
    // succeeds.
    SetEnvironmentVariableW(L"STANDIN_PLUGIN_UNINSTALL_RESULT", L"0x80004005");
    bool admin = true;
    EXPECT_EQ(run(L"cn", admin), "");
    EXPECT_TRUE(admin);
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(PluginRegistration, NegativeInstallResultFailsAndLeavesTheKeyUnwritten)
{
    SetEnvironmentVariableW(L"STANDIN_PLUGIN_RESULT", L"0x80070005");
    // Both modes fail alike, report admin false and leave the key unwritten.
    for (bool admin_in : {true, false}) {
        bool admin = admin_in;
        EXPECT_EQ(run(L"cn", admin), shell::plugin_failed_text) << admin_in;
        EXPECT_FALSE(admin);
        EXPECT_FALSE(key_exists());
    }
    // A positive result other than S_OK is still a success.
    SetEnvironmentVariableW(L"STANDIN_PLUGIN_RESULT", L"1");
    bool admin = false;
    EXPECT_EQ(run(L"cn", admin), "");
    EXPECT_TRUE(key_exists());
}

TEST_F(PluginRegistration, MissingIePluginFailsWithTheMissingFileText)
{
    // Without the ie library nothing can be registered, so the run stops with plugin_missing_text
    // before any key is written.
    fs::remove(source(shell::ie_plugin_file));
    bool admin = false;
    EXPECT_EQ(run(L"cn", admin), shell::plugin_missing_text);
    EXPECT_FALSE(key_exists());
}

TEST_F(PluginRegistration, MissingMozillaPluginDoesNotStopTheRegistration)
{
    fs::remove(source(shell::np_plugin_file));
    // The per-user run comes first, then machine-wide, on the same folders. Each succeeds, keeps
    // admin as passed, and still writes the key.
    for (bool admin_in : {false, true}) {
        bool admin = admin_in;
        EXPECT_EQ(run(L"cn", admin), "") << admin_in;
        EXPECT_EQ(admin, admin_in);
        EXPECT_FALSE(fs::exists(plugin_dir_ / shell::np_plugin_file));
        // The key names where the plugin belongs, though it is not there yet.
        EXPECT_EQ(fs::path(mozilla_path()), plugin_dir_ / shell::np_plugin_file);
    }
    EXPECT_EQ(calls().size(), 3u) << "per user once, machine-wide removal and install";
}

TEST_F(PluginRegistration, LibraryWithoutDllInstallFails)
{
    // The Mozilla plugin exports no DllInstall.
    ASSERT_TRUE(
        CopyFileW(source(shell::np_plugin_file).c_str(), source(shell::ie_plugin_file).c_str(), FALSE));
    bool admin = true;
    // plugin_failed_text covers both a library lacking DllInstall and a file that does not load at
    // all.
    EXPECT_EQ(run(L"cn", admin), shell::plugin_failed_text);
    EXPECT_FALSE(key_exists());

    // Not a library at all.
    write_file(source(shell::ie_plugin_file), "not a dll");
    admin = false;
    EXPECT_EQ(run(L"cn", admin), shell::plugin_failed_text);
    EXPECT_FALSE(key_exists());
}

TEST_F(PluginRegistration, UnknownPluginFolderFailsWithoutTouchingTheCurrentFolder)
{
    // Switching to an empty folder makes any file written relative to the current folder show up
    // in is_empty below.
    const fs::path cwd = root_ / L"cwd";
    fs::create_directories(cwd);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd);
    // An empty path, a bare name and a path rooted without a drive are all refused before anything
    // is written.
    for (const fs::path& dir : {fs::path(), fs::path(L"dizazera"), fs::path(L"\\dizazera")}) {
        bool admin = false;
        EXPECT_EQ(shell::register_plugins_into(exe_dir_, dir, key_, L"cn", admin),
                  shell::plugin_missing_text);
    }
    // The old folder is restored before the checks, so later tests do not run inside root_.
    fs::current_path(old_cwd);
    EXPECT_TRUE(fs::is_empty(cwd));
    EXPECT_FALSE(key_exists());
}

TEST_F(PluginRegistration, RoamingFolderOnAShareIsUsed)
{
    // Folder redirection puts the roaming folder on a server.
    test_support::temp_share share;
    if (!share.available())
        GTEST_SKIP() << "no share can be made here";
    // The plugin folder becomes a path on the share, while the files are checked through
    // share.local().
    plugin_dir_ = share / L"Roaming" / L"dizazera";
    // Wine names a library loaded from a share "UNC\server\...", a relative
    // path: the stand-in is told where to write down its calls instead.
    const fs::path log = root_ / L"calls.jsonl";
    SetEnvironmentVariableW(L"STANDIN_PLUGIN_LOG", log.c_str());
    bool admin = false;
    EXPECT_EQ(run(L"cn", admin), "");
    for (const wchar_t* name : {shell::ie_plugin_file, shell::np_plugin_file})
        EXPECT_EQ(read_file(share.local() / L"Roaming" / L"dizazera" / name), read_file(source(name)));
    EXPECT_NE(read_file(log).find("\"function\": \"DllInstall\""), std::string::npos) << read_file(log);
    EXPECT_EQ(fs::path(mozilla_path()), plugin_dir_ / shell::np_plugin_file);
}

TEST_F(PluginRegistration, NewerFilesReplaceTheInstalledOnes)
{
    bool admin = false;
    ASSERT_EQ(run(L"cn", admin), "");
    // A newer package brings different bytes for the Mozilla plugin.
    std::string newer = read_file(source(shell::np_plugin_file));
    // 64 extra bytes make the source differ from the installed copy, so the second run must
    // replace it.
    newer += std::string(64, '\x5a');
    write_file(source(shell::np_plugin_file), newer);
    ASSERT_EQ(run(L"cn", admin), "");
    EXPECT_EQ(read_file(plugin_dir_ / shell::np_plugin_file), newer);
    // Two calls: one per-user install per run.
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(PluginRegistration, FileInUseIsRegisteredAsItIs)
{
    bool admin = false;
    ASSERT_EQ(run(L"cn", admin), "");
    // Deleting the key makes the second run write it again, so the check below shows that
    // registration ran despite the failed copy.
    RegDeleteTreeW(HKEY_CURRENT_USER, key_parent_.c_str());
    // The browser holds the installed Mozilla plugin: the copy fails, the file stays.
    raii::unique_hfile held(CreateFileW((plugin_dir_ / shell::np_plugin_file).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    write_file(source(shell::np_plugin_file), "newer");
    EXPECT_EQ(run(L"cn", admin), "");
    EXPECT_EQ(fs::path(mozilla_path()), plugin_dir_ / shell::np_plugin_file);
}

}  // namespace
