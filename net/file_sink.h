#pragma once
// Writing a file that must arrive whole: every write, the flush and the close
// are checked, and a file that failed can be removed. Paths are wide and may be
// longer than MAX_PATH.

#include "foundation/win_handle.h"
#include "net/write_behind.h"

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace net_fs {

// The path as Win32 calls take it; absolute paths are given the "\\?\" prefix
// so that their length is not limited.
std::wstring win_path(const std::filesystem::path& p);

// Creates the folder with every missing ancestor; 0 or the Win32 error.
DWORD make_dirs(const std::filesystem::path& dir);

// Deletes a file; true when it is gone.
bool remove_file(const std::filesystem::path& p);

// Writes every byte; 0 or the Win32 error (ERROR_WRITE_FAULT for a short
// write, typically a full disk).
DWORD write_all(HANDLE file, const char* data, std::size_t len);

// Small writes are gathered in a buffer; a piece as large as the buffer goes
// to the file as it is, without a copy. Given a started write_behind, the
// bytes go through it instead: a write fails once an earlier one has, and
// flush and close wait until everything is on the file.
class file_sink {
public:
    static constexpr std::size_t buffer_size = 256 * 1024;
    using tap_fn = write_behind::tap_fn;

    file_sink() = default;
    explicit file_sink(write_behind* behind) : behind_(behind) {}
    file_sink(const file_sink&) = delete;
    file_sink& operator=(const file_sink&) = delete;
    ~file_sink();  // an open file is closed and removed: it was not finished

    // Creates (or truncates) the file for writing. tap sees every byte
    // written, in order (on the writer's thread when there is one).
    bool open(const std::filesystem::path& p, tap_fn tap = {});
    bool write(const char* data, std::size_t len);
    // With a writer: room where bytes can be placed before they are written,
    // so that writing them from there copies nothing (write_behind::reserve).
    // Null without a writer, or once a write has failed.
    char* reserve(std::size_t& room);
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

    write_behind* behind_ = nullptr;
    tap_fn tap_;  // without a writer
    raii::unique_hfile file_;
    std::filesystem::path path_;
    std::unique_ptr<char[]> buf_;  // made at the first small write
    std::size_t used_ = 0;
    DWORD error_ = 0;
};

// An archive entry's file: written under zip::temporary_name beside its
// target and moved over the target (a rename in one folder: no copy) only by
// commit, once the caller has checked it, so that a failed or stopped entry
// leaves the file that was there as it was.
class entry_file {
public:
    using tap_fn = file_sink::tap_fn;

    entry_file() = default;
    explicit entry_file(write_behind* behind) : out_(behind) {}
    entry_file(const entry_file&) = delete;
    entry_file& operator=(const entry_file&) = delete;
    ~entry_file();  // a file not committed is removed

    // Creates the temporary file beside target; a file of that name (left by
    // a killed unpack) is replaced.
    bool open(const std::filesystem::path& target, tap_fn tap = {});
    bool write(const char* data, std::size_t len) { return out_.write(data, len); }
    bool flush() { return out_.flush(); }
    // Writes what is buffered and closes the temporary file.
    bool close() { return out_.close(); }
    // After close: moves the file over its target. False when the target
    // cannot be replaced; the temporary file is removed.
    bool commit();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

    DWORD last_error() const { return error_ ? error_ : out_.last_error(); }

private:
    file_sink out_;
    std::filesystem::path target_;
    DWORD error_ = 0;
};

// The folders one unpack writes files to: each is made when missing, and the
// first time a file goes there, the temporary files that a killed unpack left
// in it are removed (only files of zip::temporary_name's form).
class entry_folders {
public:
    // 0 or the Win32 error of making the folder.
    DWORD prepare(const std::filesystem::path& dir);

private:
    std::set<std::wstring> seen_;
};

}  // namespace net_fs
