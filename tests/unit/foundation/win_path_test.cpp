/*
 * Tests the Windows path helpers. win_path_text and win_path turn path text into the long "\\?\"
 * form, is_absolute_path decides whether a path is absolute, and win_root_length measures the
 * root. Each case list gives an input and the exact expected result. The root is the leading part
 * that ".." never removes.
 */
#include "foundation/win_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only absolute paths gain a prefix. Relative ones are normalised in place, keep a leading ".."
// and collapse to "." when nothing is left. Trailing dots and spaces are kept in both, and paths
// that already have "\\?\" or "\\.\" are not resolved.
TEST(WinPath, AbsolutePathsTakeTheLongFormRelativeOnesStayRelative)
{
    const struct {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        // A drive path: separators, "." and ".." resolved, never above the drive's root.
        {L"D:/games/a/../b", L"\\\\?\\D:\\games\\b"},
        {L"D:\\games\\.\\b\\\\c", L"\\\\?\\D:\\games\\b\\c"},
        {L"D:\\..\\..\\x", L"\\\\?\\D:\\x"},
        {L"d:\\", L"\\\\?\\d:\\"},
        {L"D:\\games\\res\\", L"\\\\?\\D:\\games\\res\\"},
        {L"D:\\games\\res\\level1.", L"\\\\?\\D:\\games\\res\\level1."},
        {L"D:\\games\\res\\level2 ", L"\\\\?\\D:\\games\\res\\level2 "},
        // A share, with either separator; the share is the root.
        {L"\\\\srv\\share\\Desktop\\Game.lnk", L"\\\\?\\UNC\\srv\\share\\Desktop\\Game.lnk"},
        {L"//srv/share/x", L"\\\\?\\UNC\\srv\\share\\x"},
        {L"\\\\srv\\share\\a\\..\\..\\x", L"\\\\?\\UNC\\srv\\share\\x"},
        {L"\\\\srv\\share", L"\\\\?\\UNC\\srv\\share"},
        {L"\\\\srv\\share\\", L"\\\\?\\UNC\\srv\\share"},
        {L"\\\\\u00e4rger-pc\\\u6e38\u620f\\a", L"\\\\?\\UNC\\\u00e4rger-pc\\\u6e38\u620f\\a"},
        // Already long, or a device: as it stands.
        {L"\\\\?\\D:\\g", L"\\\\?\\D:\\g"},
        {L"\\\\?\\D:\\g\\..\\h.", L"\\\\?\\D:\\g\\..\\h."},
        {L"\\\\?\\UNC\\srv\\share\\x", L"\\\\?\\UNC\\srv\\share\\x"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        // Relative: no prefix, a ".." that leads out of it kept.
        {L"res/cache/level1.", L"res\\cache\\level1."},
        {L"a/./b/../c", L"a\\c"},
        {L"..\\a\\b", L"..\\a\\b"},
        {L"a\\..", L"."},
        {L"\\games\\..\\..\\x", L"\\x"},
        {L"D:rel\\x", L"D:rel\\x"},
        {L"", L""},
        // No share: nothing the long form could hold.
        {L"\\\\srv", L"\\\\srv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utils::win_path_text(c.in), c.out) << testing::PrintToString(c.in);
    // The std::filesystem::path overload must give the same result as the text form for a
    // forward-slash share path.
    EXPECT_EQ(utils::win_path(std::filesystem::path(L"//srv/share/a/../x")), L"\\\\?\\UNC\\srv\\share\\x");
}

// Absolute means a drive letter with a separator, a server with a share, or a long or device
// prefix. "C:a", a bare "C:", a rooted "\a" and a server without a share are not absolute.
TEST(WinPath, AbsoluteWhateverTheCurrentDriveAndFolder)
{
    for (const wchar_t* p : {L"C:\\a", L"c:/a", L"D:\\", L"\\\\srv\\share", L"\\\\srv\\share\\a",
                             L"//srv/share/a", L"\\\\?\\D:\\a", L"\\\\?\\UNC\\srv\\share\\a"})
        EXPECT_TRUE(utils::is_absolute_path(p)) << testing::PrintToString(std::wstring(p));
    for (const wchar_t* p : {L"", L"a\\b", L"..\\a", L"\\a", L"/a", L"C:a", L"C:", L"\\\\srv", L"\\\\srv\\"})
        EXPECT_FALSE(utils::is_absolute_path(p)) << testing::PrintToString(std::wstring(p));
}

// Drive roots include the separator: "C:\" is 3 and "\\?\D:\" is 7. Share roots stop before it:
// "\\srv\share" is 11, and "\\?\UNC\srv\share" is 17. "C:a" keeps only "C:" (2), and a relative
// path has no root.
TEST(WinPath, TheRootIsWhatParentsNeverGoAbove)
{
    const struct {
        std::wstring in;
        std::size_t root;
    } cases[] = {
        {L"\\\\?\\D:\\a\\b", 7},
        {L"\\\\?\\D:\\", 7},
        {L"\\\\?\\UNC\\srv\\share\\a", 17},
        {L"\\\\srv\\share\\a", 11},
        {L"\\\\srv\\share", 11},
        {L"C:\\a", 3},
        {L"C:a", 2},
        {L"\\a", 1},
        {L"a\\b", 0},
        {L"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utils::win_root_length(c.in), c.root) << testing::PrintToString(c.in);
}

}  // namespace
