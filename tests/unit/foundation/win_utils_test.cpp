/*
 * Tests the win_utils helpers against the live system. Areas covered are registry values under a
 * per-process key, module, temp and appdata folders, file versions, string resources, process
 * start, desktop shortcuts, child-window collection, a DIB-backed device context, scoped GDI
 * selection and the administrator check. Process tests start foundation_d_window_fixture.exe from
 * beside the test executable. It writes its process id to a scratch file that read_pid polls, and
 * a fixture_process ends it whenever the test leaves. RegistryTest and ShortcutTest remove what
 * they create in TearDown, and WindowTree owns its top window through raii::unique_hwnd.
 */
#include "foundation/win_utils.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/win_handle.h"
#include "tests/unit/support/shortcut_fields.h"

namespace fs = std::filesystem;

namespace {

// The folder of the running test executable, taken from get_module_path.
fs::path exe_dir()
{
    return fs::path(utils::get_module_path()).parent_path();
}

fs::path window_fixture()
{
    return exe_dir() / L"foundation_d_window_fixture.exe";
}

// The process id in the name keeps runs that happen at the same time from sharing a scratch file.
fs::path scratch_file(const std::wstring& stem)
{
    return fs::temp_directory_path() /
           (L"foundation_d_" + stem + L"_" + std::to_wstring(GetCurrentProcessId()));
}

// A key under HKCU\Software that belongs to this test run and is removed afterwards.
class RegistryTest : public testing::Test {
protected:
    // Named by process id so that tests running at the same time use separate keys; key_ depends
    // on name_, which is declared first.
    const std::wstring name_ = L"foundation_d_test_" + std::to_wstring(GetCurrentProcessId());
    const std::wstring key_ = L"Software\\" + name_;

    // RegDeleteTreeW also removes subkeys. It runs even after a failed assertion, and its error is
    // ignored when no key was created.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

    // unique_hkey closes the opened key when the function returns.
    bool key_exists() const
    {
        raii::unique_hkey k;
        return RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
    }
};

// A missing name and an empty value both read as "". The empty name addresses the key's default
// value, and a surrogate pair is written and read unchanged.
TEST_F(RegistryTest, WrittenValuesReadBackWhole)
{
    const std::wstring long_value(10000, L'v');  // beyond any fixed read buffer
    ASSERT_TRUE(utils::reg_write_values(key_, {{L"short", L"ab"},
                                               {L"long", long_value},
                                               {L"empty", L""},
                                               {L"unicode", L"\x5fae\x7aef \xe9 \xd83d\xde00"},
                                               {L"", L"default value"}}));
    // Order matters: a long value read before a short one must not cut the next.
    const auto got = utils::reg_read_values(key_, {L"long", L"short", L"missing", L"unicode", L"empty", L""});
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], long_value);
    EXPECT_EQ(got[1], L"ab");
    EXPECT_EQ(got[2], L"");
    EXPECT_EQ(got[3], L"\x5fae\x7aef \xe9 \xd83d\xde00");
    EXPECT_EQ(got[4], L"");
    EXPECT_EQ(got[5], L"default value");

    // Rewriting replaces; a value that is not a string reads as "".
    ASSERT_TRUE(utils::reg_write_values(key_, {{L"short", L"a longer text than before"}}));
    const DWORD number = 7;
    raii::unique_hkey k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_SET_VALUE, k.put()), ERROR_SUCCESS);
    // A REG_DWORD is written straight through the API, so reg_read_values meets a value that is
    // not a string.
    RegSetValueExW(k.get(), L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    EXPECT_EQ(utils::reg_read_values(key_, {L"number", L"short"}),
              (std::vector<std::wstring>{L"", L"a longer text than before"}));
}

TEST_F(RegistryTest, MissingKeyGivesOneEmptyTextPerName)
{
    EXPECT_EQ(utils::reg_read_values(key_, {L"a", L"b", L"c"}), (std::vector<std::wstring>{L"", L"", L""}));
    EXPECT_TRUE(utils::reg_read_values(key_, {}).empty());
    EXPECT_FALSE(key_exists());
}

// The value name of 20000 characters cannot be stored, so reg_write_values reports false. It still
// writes "first" and "last" on either side of it.
TEST_F(RegistryTest, FailedValueIsReported)
{
    // A value name beyond the registry's limit cannot be stored; the others still are.
    const std::wstring too_long(20000, L'n');
    EXPECT_FALSE(utils::reg_write_values(key_, {{L"first", L"1"}, {too_long, L"x"}, {L"last", L"3"}}));
    EXPECT_EQ(utils::reg_read_values(key_, {L"first", L"last"}), (std::vector<std::wstring>{L"1", L"3"}));
    // A key that cannot be created (a key name is at most 255 characters).
    EXPECT_FALSE(utils::reg_write_values(key_ + L"\\" + std::wstring(300, L'k'), {{L"a", L"b"}}));
}

// An empty subkey is refused and leaves the key in place. A missing parent or a missing subkey
// also gives false, and only deleting name_ under Software succeeds.
TEST_F(RegistryTest, DeleteKeyRefusesAnEmptySubkey)
{
    ASSERT_TRUE(utils::reg_write_values(key_, {{L"v", L"1"}}));
    EXPECT_FALSE(utils::reg_delete_key(key_, L""));
    EXPECT_TRUE(key_exists());
    EXPECT_FALSE(utils::reg_delete_key(key_ + L"\\missing", L"child"));
    EXPECT_FALSE(utils::reg_delete_key(L"Software", name_ + L"_missing"));
    EXPECT_TRUE(utils::reg_delete_key(L"Software", name_));
    EXPECT_FALSE(key_exists());
}

// get_module_path returns the same stored string each time, as the equal addresses show.
TEST(Folders, PathsOfThisSystem)
{
    const std::wstring& exe = utils::get_module_path();
    EXPECT_EQ(fs::path(exe).filename(), L"foundation_d_tests.exe");
    EXPECT_TRUE(fs::is_regular_file(exe));
    EXPECT_EQ(&utils::get_module_path(), &exe);

    // The temp folder ends with a backslash. The appdata folder must be a real folder, not the
    // given fallback.
    const std::wstring temp = utils::get_temp_dir(L"fallback");
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), L'\\');
    EXPECT_TRUE(fs::is_directory(temp));
    const std::wstring appdata = utils::get_appdata_dir(L"fallback");
    EXPECT_NE(appdata, L"fallback");
    EXPECT_TRUE(fs::is_directory(appdata));
}

// The window fixture carries a version resource that reads back as four numbers. A program without
// one, a text file and a missing file all give "1.0".
TEST(FileVersion, FixedVersionOrOnePointZero)
{
    EXPECT_EQ(utils::get_file_version(window_fixture().wstring()), L"3.1.0.7");
    // This test program has resources (a string table) but no version.
    EXPECT_EQ(utils::get_file_version(utils::get_module_path()), L"1.0");
    const fs::path text = scratch_file(L"version.txt");
    std::ofstream(text) << "not an executable";
    EXPECT_EQ(utils::get_file_version(text.wstring()), L"1.0");
    fs::remove(text);
    EXPECT_EQ(utils::get_file_version(text.wstring()), L"1.0");
}

// IDs 4201 and 4202 are entries of this test program's string table, and 4299 is absent, which
// gives an empty string.
TEST(LoadString, FromOwnStringTable)
{
    EXPECT_EQ(utils::load_string(4201), L"h\xe9llo \x4e2d\x6587 ok");
    EXPECT_EQ(utils::load_string(4202), L"plain");
    EXPECT_EQ(utils::load_string(4299), L"");
}

// Polls up to 100 times, 50 ms apart (about 5 s). An unreadable file or a value of 0 means the
// fixture has not written yet, and 0 is returned if it never does.
DWORD read_pid(const fs::path& file)
{
    // The fixture writes its id at start-up; give it a moment.
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(file);
        DWORD pid = 0;
        if (in >> pid && pid != 0)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// Ends a fixture that is still running and waits until it is gone.
void finish_process(DWORD pid, HWND wnd)
{
    // When the process cannot be opened there is nothing to end. With a window, WM_CLOSE gets up
    // to 10 s; without one, the wait is 0 and the process is terminated at once. The last wait
    // lets the next test start only after the process has gone.
    raii::unique_handle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    if (!process)
        return;
    if (wnd)
        PostMessageW(wnd, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.get(), wnd ? 10000 : 0) != WAIT_OBJECT_0)
        TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 10000);
}

// Ends the fixture when the test ends, also after a failed assertion.
struct fixture_process {
    // Zero means no process to end, so the destructor does nothing if read_pid failed.
    DWORD pid = 0;
    HWND wnd = nullptr;
    ~fixture_process()
    {
        if (pid)
            finish_process(pid, wnd);
    }
};

// The pid file is removed first so that read_pid cannot find one left by an earlier run.
TEST(ProcessStart, ProgramWithWindow)
{
    const fs::path pid_file = scratch_file(L"pid_window");
    fs::remove(pid_file);
    const std::wstring cmd = L"\"" + window_fixture().wstring() + L"\" --window --sleep 20000 --pid-file \"" +
                             pid_file.wstring() + L"\"";
    // wnd starts non-null, so the later checks prove create_process wrote it. The owner pid and
    // the title tie the window to the started fixture.
    HWND wnd = reinterpret_cast<HWND>(1);
    fixture_process fixture;
    ASSERT_TRUE(utils::create_process(cmd, SW_SHOW, &wnd));
    fixture.pid = read_pid(pid_file);
    fixture.wnd = wnd;
    fs::remove(pid_file);
    ASSERT_NE(fixture.pid, 0u);
    ASSERT_NE(wnd, nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(wnd, &owner);
    EXPECT_EQ(owner, fixture.pid);
    wchar_t title[64] = {};
    GetWindowTextW(wnd, title, 64);
    EXPECT_STREQ(title, L"foundation_d fixture");
    EXPECT_TRUE(IsWindowVisible(wnd));
}

// The fixture here shows no window, so create_process sets wnd to null. Its wait for the program
// to become idle ends at input_idle_timeout_ms, because the fixture never reads input.
TEST(ProcessStart, ProgramWithoutWindowDoesNotBlockForLong)
{
    const fs::path pid_file = scratch_file(L"pid_plain");
    fs::remove(pid_file);
    // The application name carries the path; the command line is not quoted.
    const std::wstring cmd = L"fixture --sleep 20000 --pid-file \"" + pid_file.wstring() + L"\"";
    HWND wnd = reinterpret_cast<HWND>(1);
    fixture_process fixture;
    const auto start = std::chrono::steady_clock::now();
    // Told as soon as the process exists, not after the waits for it.
    int started_calls = 0;
    std::chrono::steady_clock::duration started_after{};
    // The application name is passed separately, so the command line's first word ("fixture") need
    // not be a path.
    ASSERT_TRUE(utils::create_process(cmd, SW_SHOW, &wnd, window_fixture().wstring(), nullptr, [&] {
        ++started_calls;
        started_after = std::chrono::steady_clock::now() - start;
    }));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(started_calls, 1);
    // The started callback must come at least half the idle timeout before create_process returns,
    // which shows it runs before the wait, not after it.
    EXPECT_LT(started_after + std::chrono::milliseconds(utils::input_idle_timeout_ms / 2), waited);
    fixture.pid = read_pid(pid_file);
    fs::remove(pid_file);
    EXPECT_NE(fixture.pid, 0u);
    EXPECT_EQ(wnd, nullptr);
    // The program never reads input; the wait ends at its bound, long before the program does.
    EXPECT_LT(waited, std::chrono::milliseconds(utils::input_idle_timeout_ms + 4000));
}

// A missing program fails, resets wnd to null and never calls the started callback.
TEST(ProcessStart, MissingProgramFails)
{
    HWND wnd = reinterpret_cast<HWND>(1);
    bool started = false;
    EXPECT_FALSE(utils::create_process(L"\"" + (exe_dir() / L"no_such_program.exe").wstring() + L"\"",
                                       SW_SHOW, &wnd, {}, nullptr, [&] { started = true; }));
    EXPECT_EQ(wnd, nullptr);
    EXPECT_FALSE(started);
    // An empty command line fails too.
    EXPECT_FALSE(utils::create_process(L"", SW_SHOW));
}

using test_support::read_shortcut;

// COM is initialised for each test. TearDown removes every shortcut listed in made_ and then
// balances SetUp with CoUninitialize.
class ShortcutTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override
    {
        for (const auto& p : made_)
            fs::remove(p);
        CoUninitialize();
    }
    // The current user's desktop folder from the shell. The buffer is zeroed, so a failed call
    // returns an empty string.
    std::wstring desktop() const
    {
        wchar_t buf[MAX_PATH] = {};
        SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, buf);
        return buf;
    }
    std::vector<fs::path> made_;
};

// The shortcut file is named after the title and placed on the desktop. The test reads back the
// target, the arguments, a working folder equal to the target's folder, the icon path and icon
// index 0.
TEST_F(ShortcutTest, ReadsBackThroughShellLink)
{
    const std::wstring target = window_fixture().wstring();
    const std::wstring icon = (exe_dir() / L"foundation_d_tests.exe").wstring();
    const std::wstring lnk =
        utils::create_desktop_shortcut(target, L"foundation_d \x5fae\x7aef", L"token=abc&org_cmd=x y", icon);
    ASSERT_NE(lnk, L"");
    made_.push_back(lnk);
    EXPECT_EQ(fs::path(lnk), fs::path(desktop()) / L"foundation_d \x5fae\x7aef.lnk");
    ASSERT_TRUE(fs::is_regular_file(lnk));

    const auto f = read_shortcut(lnk);
    EXPECT_EQ(fs::path(f.path), fs::path(target));
    EXPECT_EQ(f.args, L"token=abc&org_cmd=x y");
    EXPECT_EQ(fs::path(f.dir), fs::path(target).parent_path());
    EXPECT_EQ(fs::path(f.icon), fs::path(icon));
    EXPECT_EQ(f.icon_index, 0);

    // CoUninitialize balanced the successful CoInitialize: this thread's own
    // initialisation (SetUp) is still the only one left.
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
}

// Title text containing "..\" segments still ends up directly on the desktop, not two levels above
// it.
TEST_F(ShortcutTest, ServerTextCannotLeaveTheDesktop)
{
    const std::wstring target = window_fixture().wstring();
    const std::wstring lnk = utils::create_desktop_shortcut(target, L"..\\..\\foundation_d_escape", L"", L"");
    ASSERT_NE(lnk, L"");
    made_.push_back(lnk);
    EXPECT_EQ(fs::path(lnk).parent_path(), fs::path(desktop()));
    EXPECT_TRUE(fs::is_regular_file(lnk));
    EXPECT_FALSE(fs::exists(fs::path(desktop()).parent_path().parent_path() / L"foundation_d_escape.lnk"));

    // A title of ".." or an empty title creates nothing and gives "". The reserved device name CON
    // is given a leading "_".
    EXPECT_EQ(utils::create_desktop_shortcut(target, L"..", L"", L""), L"");
    EXPECT_EQ(utils::create_desktop_shortcut(target, L"", L"", L""), L"");
    const std::wstring device = utils::create_desktop_shortcut(target, L"CON", L"", L"");
    ASSERT_NE(device, L"");
    made_.push_back(device);
    EXPECT_EQ(fs::path(device).filename(), L"_CON.lnk");
}

// The counter is set to 41 first, so reading 42 afterwards shows that creating a shortcut raises
// it by exactly one.
TEST_F(ShortcutTest, BumpsTheAssociationCounter)
{
    const wchar_t* explorer = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer";
    raii::unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, explorer, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    DWORD counter = 41;
    RegSetValueExW(key.get(), L"GlobalAssocChangedCounter", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&counter), sizeof(counter));
    const std::wstring lnk =
        utils::create_desktop_shortcut(window_fixture().wstring(), L"foundation_d_counter", L"", L"");
    ASSERT_NE(lnk, L"");
    made_.push_back(lnk);
    DWORD size = sizeof(counter);
    ASSERT_EQ(RegQueryValueExW(key.get(), L"GlobalAssocChangedCounter", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&counter), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(counter, 42u);
}

// Hidden windows for the window-tree tests.
class WindowTree : public testing::Test {
protected:
    // Top-level windows are hidden popups owned by top_. Children use WS_CHILD and, not being
    // visible, stay hidden; they are destroyed with their top window.
    HWND make(HWND parent)
    {
        HWND w = CreateWindowExW(0, L"STATIC", L"", parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent,
                                 nullptr, nullptr, nullptr);
        if (!parent)
            top_.reset(w);
        return w;
    }
    raii::unique_hwnd top_;
};

// The tree is root with children a and b; a has a1 and a2; a1 has a1x. collect_child_windows must
// list the five descendants once each, with every window after all of its descendants.
TEST_F(WindowTree, DescendantsBeforeTheirParentEachOnce)
{
    HWND root = make(nullptr);
    HWND a = make(root);
    HWND a1 = make(a);
    HWND a1x = make(a1);
    HWND a2 = make(a);
    HWND b = make(root);
    ASSERT_TRUE(root && a && a1 && a1x && a2 && b);

    std::vector<HWND> got;
    utils::collect_child_windows(root, got);
    // Siblings come in z-order (the most recently created child first), so
    // check the tree order rather than one sibling order.
    ASSERT_EQ(got.size(), 5u);
    auto pos = [&](HWND w) { return std::find(got.begin(), got.end(), w) - got.begin(); };
    for (HWND w : {a, a1, a1x, a2, b})
        EXPECT_EQ(std::count(got.begin(), got.end(), w), 1);
    EXPECT_LT(pos(a1x), pos(a1));
    EXPECT_LT(pos(a1), pos(a));
    EXPECT_LT(pos(a2), pos(a));
    // A subtree is finished before its next sibling starts.
    const auto pa = pos(a), pb = pos(b);
    // If a's subtree comes first, its three descendants come before it, so a is at index 3.
    // Otherwise b, a leaf, comes first at index 0.
    if (pa < pb)
        EXPECT_EQ(pa, 3);
    else
        EXPECT_EQ(pb, 0);

    // Appends to what the caller has, and a leaf has nothing to add.
    utils::collect_child_windows(a1x, got);
    EXPECT_EQ(got.size(), 5u);
    utils::collect_child_windows(a1, got);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got.back(), a1x);
}

// The DIB is 4 by 3 at 32 bits, and its bitmap is the one selected into its DC.
TEST(DibDc, SurfaceOfTheAskedSize)
{
    raii::window_dc screen(nullptr);
    utils::dib_dc d(screen.get(), 4, 3);
    ASSERT_TRUE(d);
    EXPECT_NE(d.bits(), nullptr);
    EXPECT_EQ(GetCurrentObject(d.dc(), OBJ_BITMAP), d.bitmap());
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(d.bitmap(), sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmHeight, 3);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // Bottom-up: the first row in memory is the bottom one.
    static_cast<DWORD*>(d.bits())[0] = 0x00FF0000;
    // 0x00FF0000 stored as a little-endian DWORD is blue 0, green 0, red 255. GdiFlush completes
    // pending GDI work before the pixel is read back at the bottom row, y = 2.
    GdiFlush();
    EXPECT_EQ(GetPixel(d.dc(), 0, 2), RGB(0xFF, 0, 0));

    // A zero width makes the object test false.
    utils::dib_dc empty(screen.get(), 0, 3);
    EXPECT_FALSE(empty);
}

// Each select_object puts back the object that was selected before it when it is destroyed. The
// bitmap returns through b, then a, then the DC's original stock bitmap.
TEST(SelectObject, PutsThePreviousObjectBackInNestedMovedAndFailedSelections)
{
    raii::window_dc screen(nullptr);
    const raii::unique_hdc dc(CreateCompatibleDC(screen.get()));
    ASSERT_TRUE(dc);
    const raii::unique_hbitmap a(CreateCompatibleBitmap(screen.get(), 2, 2));
    const raii::unique_hbitmap b(CreateCompatibleBitmap(screen.get(), 3, 3));
    ASSERT_TRUE(a && b);
    const HGDIOBJ stock = GetCurrentObject(dc.get(), OBJ_BITMAP);
    auto current = [&] { return GetCurrentObject(dc.get(), OBJ_BITMAP); };
    {
        raii::select_object outer(dc.get(), a.get());
        ASSERT_TRUE(outer);
        EXPECT_EQ(current(), a.get());
        {
            raii::select_object inner(dc.get(), b.get());
            EXPECT_EQ(current(), b.get());
            // After the move, only moved restores a when the scope ends. The moved-from inner
            // tests false and restores nothing.
            raii::select_object moved = std::move(inner);
            EXPECT_FALSE(inner);
            EXPECT_EQ(current(), b.get());
        }
        EXPECT_EQ(current(), a.get());
        // Nothing selected, nothing to undo.
        raii::select_object none(dc.get(), nullptr);
        EXPECT_FALSE(none);
        // A selection of nullptr tests false, and reset on it leaves a selected.
        none.reset();
        EXPECT_EQ(current(), a.get());
    }
    EXPECT_EQ(current(), stock);
}

// The expected answer comes from the shell's own IsUserAnAdmin.
TEST(IsAdmin, AgreesWithTheShell)
{
    EXPECT_EQ(utils::is_admin(), IsUserAnAdmin() != FALSE);
}

}  // namespace
