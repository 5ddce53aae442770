/*
 * Runs the utils file operations against real temporary folders and a temporary share. It covers
 * making nested folders past MAX_PATH, plain and recursive listing, removing single entries and
 * whole trees, and not following a folder link. It also checks UNC paths in both slash styles and
 * absolute_path against the current folder. The write helper opens through utils::win_path so the
 * deep paths can be written. names_under reduces listed paths to sorted relative generic names, so
 * checks ignore order and separator style.
 */
#include "foundation/file_ops.h"
#include "tests/unit/support/temp_folder.h"
#include "tests/unit/support/temp_share.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text)
{
    // Opening goes through utils::win_path because the deep test paths are longer than MAX_PATH.
    std::ofstream(fs::path(utils::win_path(p)), std::ios::binary) << text;
}

// Each path is made relative to root in forward-slash form, then sorted, so checks ignore listing
// order.
std::vector<std::wstring> names_under(const fs::path& root, std::vector<fs::path> paths)
{
    std::vector<std::wstring> out;
    for (const auto& p : paths)
        out.push_back(p.lexically_relative(root).generic_wstring());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(FileOps, FoldersAreMadeListedAndRemovedWhole)
{
    test_support::temp_folder dir;
    // Deep enough to pass MAX_PATH: every call takes long paths.
    const fs::path deep = dir / std::wstring(100, L'a') / std::wstring(100, L'b') / std::wstring(100, L'c');
    bool created = false;
    // Zero means success. created is true only when a folder was made, so the second call reports
    // 0 with created false.
    EXPECT_EQ(utils::create_directories(deep, &created), 0u);
    EXPECT_TRUE(created);
    EXPECT_EQ(utils::create_directories(deep, &created), 0u);  // already there: still a success
    EXPECT_FALSE(created);
    EXPECT_TRUE(utils::is_directory(deep));

    write(deep / L"f.txt", "x");
    write(dir / L"top.txt", "y");
    // A file stands where a folder should go.
    EXPECT_NE(utils::create_directories(dir / L"top.txt" / L"sub"), 0u);
    EXPECT_NE(utils::create_directories(dir / L"top.txt"), 0u);
    EXPECT_TRUE(utils::is_regular_file(dir / L"top.txt"));
    EXPECT_FALSE(utils::is_regular_file(deep));
    EXPECT_FALSE(utils::path_exists(dir / L"missing"));

    std::vector<fs::path> listed;
    // The listing is one level deep: only the 100-character folder and top.txt, nothing beneath.
    ASSERT_TRUE(utils::list_directory(dir.path(), listed));
    EXPECT_EQ(names_under(dir.path(), listed),
              (std::vector<std::wstring>{std::wstring(100, L'a'), L"top.txt"}));
    // Assigning {} empties the vector first. The recursive listing returns files only and no
    // folders.
    ASSERT_TRUE(utils::list_files_recursive(dir.path(), listed = {}));
    const std::wstring deep_file =
        std::wstring(100, L'a') + L"/" + std::wstring(100, L'b') + L"/" + std::wstring(100, L'c') + L"/f.txt";
    EXPECT_EQ(names_under(dir.path(), listed), (std::vector<std::wstring>{deep_file, L"top.txt"}));
    // A failed listing leaves the vector empty.
    EXPECT_FALSE(utils::list_directory(dir / L"missing", listed));
    EXPECT_TRUE(listed.empty());

    EXPECT_FALSE(utils::remove(dir / std::wstring(100, L'a'))) << "remove takes only an empty folder";
    EXPECT_TRUE(utils::remove_all(dir / std::wstring(100, L'a')));
    EXPECT_FALSE(utils::path_exists(dir / std::wstring(100, L'a')));
    EXPECT_TRUE(utils::remove(dir / L"top.txt"));
    EXPECT_TRUE(utils::remove(dir / L"top.txt")) << "nothing there is nothing left";
    EXPECT_TRUE(utils::remove_all(dir / L"missing"));
    ASSERT_TRUE(utils::list_directory(dir.path(), listed));
    EXPECT_TRUE(listed.empty());
}

// A directory link inside tree points at kept. Listing finds no files through it, and removing
// tree deletes the link but not the file it leads to.
TEST(FileOps, RemoveAllDoesNotFollowALinkToAFolder)
{
    test_support::temp_folder dir;
    utils::create_directories(dir / L"kept");
    write(dir / L"kept" / L"precious.txt", "keep me");
    utils::create_directories(dir / L"tree");
    const fs::path link = dir / L"tree" / L"link";
    // The result is not checked here. The attribute test below decides whether a link really
    // exists.
    CreateSymbolicLinkW(link.c_str(), (dir / L"kept").c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attr = GetFileAttributesW(link.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no folder links here";  // Wine 8 reports success and makes none
    std::vector<fs::path> files;
    ASSERT_TRUE(utils::list_files_recursive(dir / L"tree", files));
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(utils::remove_all(dir / L"tree"));
    EXPECT_FALSE(utils::path_exists(dir / L"tree"));
    EXPECT_TRUE(utils::is_regular_file(dir / L"kept" / L"precious.txt"));
}

TEST(FileOps, PathsOnAShareStayOnTheShare)
{
    test_support::temp_share share;
    if (!share.available())
        GTEST_SKIP() << "no share can be made here";
    // The library's generic_wstring would drop one of the two leading separators.
    std::wstring slashes = share.unc().wstring();
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
    // Each pass uses the same share in one slash style. The b folder is removed at the end of each
    // pass, so created is true both times.
    for (const fs::path& top : {share.unc(), fs::path(slashes)}) {
        // The "a/.." must collapse so that b/c lands directly under the share root.
        const fs::path sub = top / L"a" / L".." / L"b" / L"c";
        bool created = false;
        ASSERT_EQ(utils::create_directories(sub, &created), 0u);
        EXPECT_TRUE(created);
        // The check goes through the local folder behind the share, to show the path stayed on the
        // share.
        EXPECT_TRUE(fs::is_directory(share.local() / L"b" / L"c"));
        EXPECT_TRUE(utils::is_directory(top / L"b"));
        write(top / L"b" / L"c" / L"f.txt", "x");
        EXPECT_EQ(test_support::read_file(share.local() / L"b" / L"c" / L"f.txt"), "x");

        std::vector<fs::path> listed;
        ASSERT_TRUE(utils::list_directory(top, listed));
        EXPECT_EQ(names_under(top, listed), (std::vector<std::wstring>{L"b"}));
        EXPECT_TRUE(utils::remove_all(top / L"b"));
        EXPECT_FALSE(fs::exists(share.local() / L"b"));
    }
}

// A relative path resolves against the current folder. ".." is folded away and an empty path stays
// empty.
TEST(FileOps, AbsolutePathsAreMadeAgainstTheCurrentFolder)
{
    test_support::temp_folder dir;
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    const fs::path got = utils::absolute_path(L"sub\\x.dll");
    // The old folder comes back before any check, so a failure cannot leak the change into later
    // tests.
    SetCurrentDirectoryW(before);
    EXPECT_EQ(got, dir / L"sub" / L"x.dll");
    EXPECT_EQ(utils::absolute_path(L"C:\\a\\..\\b"), fs::path(L"C:\\b"));
    EXPECT_EQ(utils::absolute_path(fs::path()), fs::path());
}
