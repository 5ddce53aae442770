// The file half of ini_parser: reading and atomically replacing files.
#include "foundation/ini_parser.h"

#include "foundation/kill_point.h"
#include "foundation/str_util.h"
#include "foundation/win_handle.h"

#include <algorithm>

namespace {

// Reads the whole file into out. The share flags let other processes read, write, delete or rename
// the file while it is open. If the open fails, out is left untouched.
bool read_file(const std::filesystem::path& path, std::string& out)
{
    raii::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    out.clear();
    char buf[16384];
    for (;;) {
        DWORD got = 0;
        // A synchronous ReadFile that returns zero bytes marks the end of the file.
        if (!ReadFile(file.get(), buf, sizeof buf, &got, nullptr))
            return false;
        if (got == 0)
            return true;
        out.append(buf, got);
    }
}

bool write_all(HANDLE file, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        // Each write is limited to 1 MiB, so the DWORD cast cannot truncate a very large text.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        DWORD wrote = 0;
        // A write of zero bytes counts as a failure, because otherwise the loop would never end.
        if (!WriteFile(file, text.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

// Always returns false, so callers can write "return fail(...)". A null err drops the message.
bool fail(std::string* err, std::string text)
{
    if (err)
        *err = std::move(text);
    return false;
}

}  // namespace

std::shared_ptr<ini_parser> ini_parser::from_file(const std::filesystem::path& path)
{
    auto ini = std::make_shared<ini_parser>();
    std::string text;
    // A read failure still returns an object, empty and with error set, so the caller checks error
    // instead of a null pointer.
    if (!read_file(path, text)) {
        ini->error = "open file failed!" + str_util::utf8(path);
        return ini;
    }
    ini->parse(text);
    return ini;
}

bool ini_parser::save(const std::filesystem::path& path, std::string* err) const
{
    if (!error.empty())
        return fail(err, "not saved, the content failed to load: " + error);

    // The temporary file is "<path>.tmp"; CREATE_ALWAYS overwrites one left from an earlier run.
    std::filesystem::path tmp = path;
    tmp += L".tmp";
    std::string text = to_string();
    {
        // Share mode 0 keeps other processes from opening the temporary file while it is written.
        raii::unique_hfile file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return fail(err, "create file failed!" + str_util::utf8(tmp));
        // Flushing before the rename ensures the new name never points at content that has not
        // reached the disk.
        if (!write_all(file.get(), text) || !FlushFileBuffers(file.get())) {
            // The handle is closed first, because the file was opened without delete sharing and
            // DeleteFileW would otherwise fail.
            file.reset();
            DeleteFileW(tmp.c_str());
            return fail(err, "write file failed!" + str_util::utf8(tmp));
        }
    }
    // A test can end the process here, after the temporary file is complete and before the rename,
    // leaving both files on disk.
    if (kill_point::armed())
        kill_point::reached("save:" + str_util::utf8(path.filename()));
    // The old file stays whole until the new one is complete on disk.
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // If the rename fails, the original file is untouched and only the temporary file is
        // removed.
        DeleteFileW(tmp.c_str());
        return fail(err, "replace file failed!" + str_util::utf8(path));
    }
    return true;
}
