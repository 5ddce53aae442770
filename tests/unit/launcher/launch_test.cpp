// What the launch step hands the game: key, command and folders.

#include "launcher/game_cmd.h"
#include "server_config/qos_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

// Each row pins the key for a platform and millisecond text. Changing either input changes the
// key, and even an empty platform with "0" yields 32 hex digits.
TEST(GameLaunch, KeyIsTheDigestOfPlatformAndMilliseconds)
{
    struct row {
        const char* platform;
        const char* now_ms;
        const char* key;
    };
    // Digests computed independently of this code.
    const std::vector<row> rows = {
        {"zyplat", "1700000000000", "ddc6e98b8ae635464a586c16a6cb596a"},
        {"zyplat", "1700000000001", "31dfdb2ec769f35e53f18758d394405a"},  // one millisecond later
        {"qqgame", "1700000000000", "76f70dc7325383627adb641bca98c441"},  // another platform, same instant
        {"steam", "1765540000123", "ba17316ea97dc7727121172f8080265b"},
        {"", "0", "e9060d24c55df42d6c214a96bd33093b"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::make_cmd_pipe_key(r.platform, r.now_ms), r.key) << r.platform << " " << r.now_ms;
    // The same inputs give the same key twice, so the key depends on nothing besides its two
    // arguments.
    EXPECT_EQ(shell::make_cmd_pipe_key("zyplat", "1700000000000"),
              shell::make_cmd_pipe_key("zyplat", "1700000000000"));
}

TEST(GameLaunch, CommandEndsWithTheKeyOrTheQosSuffix)
{
    const std::string key = shell::make_cmd_pipe_key("zyplat", "1700000000000");
    // The url is already percent-encoded and passes through unchanged, followed by
    // "&cmd_pipe_key=" and the key.
    const std::string url = "plat_params=%7B%22uid%22%3A%22%E4%B8%AD%22%7D&parentwnd=123";

    EXPECT_EQ(shell::build_game_cmd(url, key, ""),
              L"plat_params=%7B%22uid%22%3A%22%E4%B8%AD%22%7D&parentwnd=123&cmd_pipe_key=" +
                  std::wstring(key.begin(), key.end()));

    // The suffix starts with "&qos_info=", and build_game_cmd appends it after the key rather than
    // before it.
    const std::string qos = qos::qos_info_text("http://127.0.0.1:9/qos", 1700000000, "seq1", "dev");
    ASSERT_EQ(qos.rfind("&qos_info=", 0), 0u);
    const std::wstring with_qos = shell::build_game_cmd(url, key, qos);
    const std::wstring expected_tail =
        L"&cmd_pipe_key=" + std::wstring(key.begin(), key.end()) + std::wstring(qos.begin(), qos.end());
    ASSERT_GE(with_qos.size(), expected_tail.size());
    EXPECT_EQ(with_qos.substr(with_qos.size() - expected_tail.size()), expected_tail);

    // UTF-8 in the game address arrives as UTF-16.
    EXPECT_EQ(shell::build_game_cmd("name=\xE4\xB8\xAD", "k", ""), L"name=\u4E2D&cmd_pipe_key=k");
}

TEST(GameLaunch, GameFolderStaysInsideRes)
{
    const fs::path exe_dir = L"C:\\games\\demo";
    const fs::path res = exe_dir / L"res";
    struct row {
        const char* pkg_path;
        fs::path expected;
    };
    // pkg_path is joined under res and normalized. Any result that would leave res, or an
    // absolute, rooted or drive-relative path, falls back to res itself. So "a/../b" gives res/b,
    // but "a/../../outside" gives res.
    std::vector<row> rows = {
        {"", res},
        {"game", res / L"game"},
        {"game/bin", res / L"game" / L"bin"},
        {"a/../b", res / L"b"},
        {".", res},
        {"../outside", res},
        {"a/../../outside", res},
        {"/abs", res},
    };
#ifdef _WIN32
    // Windows path syntax ("\" separators, drives and shares), and wide
    // names beyond ASCII, which make a path only where paths are wide.
    rows.insert(rows.end(), {
                                {"\xE6\xB8\xB8\xE6\x88\x8F", res / L"\u6E38\u620F"},
                                {"game\\bin", res / L"game" / L"bin"},
                                {"..\\outside", res},
                                {"C:\\Windows", res},
                                {"C:outside", res},
                                {"\\\\server\\share", res},
                            });
#endif
    for (const auto& r : rows)
        EXPECT_EQ(shell::game_pkg_dir(exe_dir, r.pkg_path), r.expected) << r.pkg_path;
}

TEST(GamePackage, DownloadAndUnpackPlaces)
{
    const fs::path exe_dir = L"C:\\games\\demo";
    // The download is staged at tmp/game.pkg.downloading beside the executable, and packages
    // unpack into res.
    EXPECT_EQ(shell::game_pkg_tmp_file(exe_dir), exe_dir / L"tmp" / L"game.pkg.downloading");
    EXPECT_EQ(shell::game_res_dir(exe_dir), exe_dir / L"res");
}
