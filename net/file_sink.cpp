/*
 * Writes files that must arrive whole. file_sink checks every write, flush and close, and either
 * gathers small writes in its own buffer or passes every byte to a write_behind writer when it was
 * given one. entry_file writes through a file_sink to a temporary name beside its target and
 * renames it over the target only in commit. The order is open, write, close, then commit, or
 * discard at any point. entry_folders makes each folder and, on its first use, removes the
 * temporary files a killed unpack left there.
 */
#include "net/file_sink.h"

#include "foundation/file_ops.h"
#include "foundation/win_handle.h"
#include "net/entry_name.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace net_fs {

std::wstring win_path(const std::filesystem::path& p)
{
    return utils::win_path(p);
}

DWORD make_dirs(const std::filesystem::path& dir)
{
    return utils::create_directories(dir);
}

bool remove_file(const std::filesystem::path& p)
{
    const std::wstring w = win_path(p);
    // A file that is already gone counts as removed.
    return DeleteFileW(w.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

DWORD write_all(HANDLE file, const char* data, std::size_t len)
{
    while (len > 0) {
        // Pieces of at most 64 MiB keep each count within the DWORD that WriteFile takes; 100 MiB
        // goes out as 64 MiB, then 36 MiB.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(len, 64u * 1024 * 1024));
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr))
            return GetLastError();
        if (written != piece)
            return ERROR_WRITE_FAULT;
        data += written;
        len -= written;
    }
    return 0;
}

file_sink::~file_sink()
{
    if (file_)
        discard();
}

bool file_sink::open(const std::filesystem::path& p, tap_fn tap)
{
    if (file_)
        discard();
    path_ = p;
    error_ = 0;
    used_ = 0;
    const std::wstring w = win_path(p);
    file_.reset(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    // A leftover file of the same name is truncated and reused rather than refused.
    if (!file_ && GetLastError() == ERROR_FILE_EXISTS)
        file_.reset(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        error_ = GetLastError();
        return false;
    }
    // With a writer, the tap goes to it together with the handle; without one, it is kept here and
    // called by write.
    if (behind_)
        behind_->begin(file_.get(), std::move(tap));
    else
        tap_ = std::move(tap);
    return true;
}

bool file_sink::write_through(const char* data, std::size_t len)
{
    error_ = write_all(file_.get(), data, len);
    return error_ == 0;
}

bool file_sink::flush()
{
    if (!file_)
        return false;
    if (behind_) {
        if (!behind_->drain()) {
            error_ = behind_->error();
            return false;
        }
        return true;
    }
    if (used_ == 0)
        return true;
    const bool ok = write_through(buf_.get(), used_);
    used_ = 0;
    return ok;
}

bool file_sink::write(const char* data, std::size_t len)
{
    if (!file_) {
        if (!error_)
            error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    if (behind_) {
        if (!behind_->write(data, len)) {
            error_ = behind_->error();
            return false;
        }
        return true;
    }
    // The tap sees each byte when it reaches the sink, before any buffering.
    if (tap_)
        tap_(data, len);
    if (used_ == 0 && len >= buffer_size)
        return write_through(data, len);
    // Used 200 KiB plus len 100 KiB exceeds 256 KiB: the buffer is flushed, and the 100 KiB is
    // then copied into the emptied buffer.
    if (used_ + len > buffer_size) {
        if (!flush())
            return false;
        if (len >= buffer_size)
            return write_through(data, len);
    }
    if (!buf_)
        buf_.reset(new char[buffer_size]);
    std::memcpy(buf_.get() + used_, data, len);
    used_ += len;
    return true;
}

char* file_sink::reserve(std::size_t& room)
{
    return file_ && behind_ ? behind_->reserve(room) : nullptr;
}

bool file_sink::close()
{
    // With no file open, the result only reports whether an earlier step recorded an error.
    if (!file_)
        return error_ == 0;
    const bool flushed = flush();
    // Closed by hand, not by the owner: a failed close can mean the data never
    // reached the disk, and that must be reported.
    const HANDLE h = file_.release();
    // A close error is kept only when the flush succeeded, so the first failure is the one
    // reported.
    if (!CloseHandle(h) && flushed)
        error_ = GetLastError();
    return flushed && error_ == 0;
}

void file_sink::discard()
{
    if (file_) {
        if (behind_)
            behind_->cancel();  // nothing writes to the handle any more
        file_.reset();
        used_ = 0;
    }
    // path_ outlives close, so a discard after close still removes the file.
    if (!path_.empty())
        remove_file(path_);
}

entry_file::~entry_file()
{
    if (!target_.empty())
        discard();
}

bool entry_file::open(const std::filesystem::path& target, tap_fn tap)
{
    if (!target_.empty())
        discard();
    target_ = target;
    error_ = 0;
    // The temporary file sits in the target's own folder, so commit is a rename within one folder.
    return out_.open(target.parent_path() / zip::temporary_name(target.filename().wstring()), std::move(tap));
}

bool entry_file::commit()
{
    // A file that is still open has not been closed yet, and so cannot be committed.
    if (target_.empty() || out_.is_open())
        return false;
    const std::wstring from = win_path(out_.path());
    const std::wstring to = win_path(target_);
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error_ = GetLastError();
        discard();
        return false;
    }
    target_.clear();
    return true;
}

void entry_file::discard()
{
    out_.discard();
    target_.clear();
}

DWORD entry_folders::prepare(const std::filesystem::path& dir)
{
    if (const DWORD e = make_dirs(dir))
        return e;
    // Later calls for the same path string only make the folders; the cleanup runs once per
    // folder.
    if (!seen_.insert(dir.wstring()).second)
        return 0;
    // The pattern may also match short names: each long name is checked.
    const std::wstring pattern = win_path(dir / (std::wstring(zip::temporary_prefix) + L"*"));
    WIN32_FIND_DATAW found;
    const raii::unique_hfind find(
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    // When nothing matches or the search fails, there is nothing to remove.
    if (!find)
        return 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && zip::is_temporary_name(found.cFileName))
            remove_file(dir / found.cFileName);
    } while (FindNextFileW(find.get(), &found));
    return 0;
}

}  // namespace net_fs
