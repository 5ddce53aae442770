// Defines or removes a drive letter of the Wine prefix it runs in, through
// Wine's mount manager (what winecfg does), so that the drive type it reports
// changes at once: a link in dosdevices alone is always a fixed drive to it,
// whatever the registry says, until the prefix restarts.
//
//   winedrive define <letter> <unix folder> fixed|cdrom|removable
//   winedrive remove <letter>

#include "tools/tool_io.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/win_handle.h"

namespace {

// The request of Wine's mount manager to define a drive (its ioctl 32 on
// "\\.\MountPointManager"): the Unix mount point follows the record as a
// narrow string at mount_point_offset; no mount point removes the drive.
struct unix_drive_request {
    ULONG size;
    ULONG type;
    ULONG fs_type;
    DWORD serial;
    ULONGLONG unix_dev;
    WCHAR letter;
    USHORT mount_point_offset;
    USHORT device_offset;
    USHORT label_offset;
};

constexpr DWORD define_unix_drive = CTL_CODE('m', 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

int define(wchar_t letter, const std::string& unix_path, ULONG type)
{
    raii::unique_hfile mgr(CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                       nullptr));
    if (!mgr) {
        tool_io::err("cannot open the mount manager");
        return 3;
    }
    std::vector<char> buf(sizeof(unix_drive_request) + (unix_path.empty() ? 0 : unix_path.size() + 1));
    auto* req = reinterpret_cast<unix_drive_request*>(buf.data());
    req->size = static_cast<ULONG>(buf.size());
    req->letter = letter;
    req->type = type;
    if (!unix_path.empty()) {
        std::memcpy(buf.data() + sizeof(unix_drive_request), unix_path.c_str(), unix_path.size() + 1);
        req->mount_point_offset = sizeof(unix_drive_request);
    }
    DWORD got = 0;
    if (!DeviceIoControl(mgr.get(), define_unix_drive, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                         &got, nullptr)) {
        tool_io::err("the mount manager refused: " + std::to_string(GetLastError()));
        return 4;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring cmd = argc > 1 ? argv[1] : L"";
    const wchar_t letter = argc > 2 ? argv[2][0] : 0;
    if (cmd == L"define" && argc == 5) {
        const std::wstring kind = argv[4];
        const ULONG type = kind == L"cdrom"       ? DRIVE_CDROM
                           : kind == L"removable" ? DRIVE_REMOVABLE
                                                  : DRIVE_FIXED;
        return define(letter, tool_io::utf8(argv[3]), type);
    }
    if (cmd == L"remove" && argc == 3)
        return define(letter, {}, DRIVE_NO_ROOT_DIR);
    tool_io::err(
        "usage: winedrive define <letter> <unix folder> fixed|cdrom|removable | winedrive remove <letter>");
    return 2;
}
