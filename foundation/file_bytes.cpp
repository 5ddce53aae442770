/*
 * Reads a whole file through a Win32 handle, sizing the buffer from the file's size and repeating
 * ReadFile until that many bytes arrive or the file ends early.
 */
#include "foundation/file_bytes.h"

#include "foundation/win_handle.h"

#include <windows.h>

namespace utils {

bool read_file_bytes(const std::filesystem::path& path, std::string& out)
{
    out.clear();
    // Sharing write access lets it read a file that another process still has open for writing.
    const raii::unique_hfile f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.get(), &size) || size.QuadPart < 0 || size.QuadPart > 0x7FFFFFFF)
        return false;
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD got = 0;
        if (!ReadFile(f.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &got, nullptr))
            return false;
        if (got == 0)
            break;  // the file shrank meanwhile
        done += got;
    }
    // After an early end, out holds only the bytes actually read.
    data.resize(done);
    out = std::move(data);
    return true;
}

}  // namespace utils
