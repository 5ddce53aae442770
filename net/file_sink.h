#pragma once
// Writing a file that must arrive whole: every write, the flush and the close
// are checked, and a file that failed can be removed. Paths are wide and may be
// longer than MAX_PATH.

#include "foundation/win_handle.h"

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace net_fs {

// The path as Win32 calls take it; absolute paths are given the "\\?\" prefix
// so that their length is not limited.
std::wstring win_path(const std::filesystem::path& p);

// Creates the folder with every missing ancestor; 0 or the Win32 error.
DWORD make_dirs(const std::filesystem::path& dir);

// Deletes a file; true when it is gone.
bool remove_file(const std::filesystem::path& p);

// Small writes are gathered in a buffer; a piece as large as the buffer goes
// to the file as it is, without a copy.
class file_sink {
public:
    static constexpr std::size_t buffer_size = 256 * 1024;

    file_sink() = default;
    file_sink(const file_sink&) = delete;
    file_sink& operator=(const file_sink&) = delete;
    ~file_sink();  // an open file is closed and removed: it was not finished

    // Creates (or truncates) the file for writing.
    bool open(const std::filesystem::path& p);
    bool write(const char* data, std::size_t len);
    // Writes out what is buffered.
    bool flush();
    // Writes what is buffered and closes; false when either fails.
    bool close();
    // Closes and removes the file.
    void discard();

    bool is_open() const { return static_cast<bool>(file_); }
    DWORD last_error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

private:
    bool write_through(const char* data, std::size_t len);

    raii::unique_hfile file_;
    std::filesystem::path path_;
    std::unique_ptr<char[]> buf_;  // made at the first small write
    std::size_t used_ = 0;
    DWORD error_ = 0;
};

}  // namespace net_fs
