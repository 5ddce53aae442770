/*
 * A temp_dir creates a uniquely named folder under the system temporary folder when constructed,
 * and deletes it with everything inside when destroyed. It cannot be copied, so only one object
 * ever deletes the folder. read_bytes and write_bytes move whole files as raw bytes, with
 * truncation on write.
 */
#pragma once
// A fresh folder under the system temporary folder, removed with its contents.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class temp_dir {
public:
    temp_dir()
    {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        static int counter = 0;
        // Names combine the process id and a counter shared by all temp_dir objects in the
        // process. create_directories returns false for a folder that already exists, so the loop
        // tries the next number.
        for (;;) {
            path_ = std::filesystem::path(base) /
                    (L"fa_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter));
            if (std::filesystem::create_directories(path_))
                break;
        }
    }
    ~temp_dir()
    {
        std::error_code ec;
        // Attributes are reset to normal first, since read-only files would stop remove_all.
        // Errors are kept in ec and ignored.
        for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
            SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::filesystem::remove_all(path_, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
