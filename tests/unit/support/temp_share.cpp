#include "tests/unit/support/temp_share.h"

#include <windows.h>

#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/file_ops.h"

namespace test_support {

namespace fs = std::filesystem;

temp_share::temp_share()
{
    wchar_t prefix[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
    // The prefix must be set, fit in the buffer and be an absolute Unix path; otherwise no share
    // is made.
    if (n == 0 || n >= MAX_PATH || prefix[0] != L'/')
        return;
    std::wstring unix_dir = prefix;
    for (auto& c : unix_dir)
        c = c == L'/' ? L'\\' : c;
    // Wine sees the whole Unix file system as Z:.
    const fs::path unc_root = fs::path(L"Z:" + unix_dir) / L"dosdevices" / L"unc";
    std::random_device rd;
    for (int tries = 0; tries < 100; ++tries) {
        // Server names are random; a name that already exists makes create_directory fail, and
        // another is tried, up to 100 times.
        const std::wstring server = L"rzsrv" + std::to_wstring(rd() % 1000000000u);
        std::error_code ec;
        fs::create_directories(unc_root, ec);
        if (!fs::create_directory(unc_root / server, ec))
            continue;
        server_dir_ = unc_root / server;
        local_ = server_dir_ / L"share";
        // If the share folder cannot be made, server_dir_ is already set, so the destructor still
        // removes the server folder, while unc_ stays empty.
        if (!fs::create_directory(local_, ec))
            return;
        unc_ = L"\\\\" + server + L"\\share";
        return;
    }
}

temp_share::~temp_share()
{
    if (server_dir_.empty())
        return;
    // The launcher's own removal: the library's stops at names longer than
    // MAX_PATH. Read-only files would stay.
    std::vector<fs::path> files;
    utils::list_files_recursive(server_dir_, files);
    for (const auto& f : files)
        SetFileAttributesW(utils::win_path(f).c_str(), FILE_ATTRIBUTE_NORMAL);
    utils::remove_all(server_dir_);
}

}  // namespace test_support
