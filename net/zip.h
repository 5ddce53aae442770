#pragma once
// Unpacking zip (minizip) and 7z (the LZMA SDK's reader) archives into a folder
// on a worker of the calling thread's task pool. Progress and the one final
// call arrive on the calling thread from task_pool::tick.

#include <minizip/unzip.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace net_fs {
class entry_folders;
}

namespace zip {

// The failure of an unpack that the pool's stop ended.
inline constexpr char stopped_text[] = "unzip stopped: the launcher is closing";

// (err, current, total, finished): progress calls have finished false and an
// empty err; the final call has finished true and err empty on success.
// current and total count archive entries.
using callback = std::function<void(const std::string& err, long current, long total, bool finished)>;

struct unzip_param {
    std::atomic<long> total{0};  // written by the worker, read on the calling thread
    std::atomic<long> current{0};
    std::atomic<bool> ended{false};  // set before the worker stores the final counts
    std::wstring src;
    std::wstring dst;
    std::string err_msg;  // set by the worker once the extraction has ended
    callback cb;
};

// Start the job and return at once. On a thread without a task pool nothing
// runs and cb is never called.
void un_zip(const std::wstring& src, const std::wstring& dst, callback cb);
void un_7z(const std::wstring& src, const std::wstring& dst, callback cb);

void free_unzip_param(unzip_param* param);

// The code page of zip entry names stored without the UTF-8 flag: 0, the
// default, is the system's ANSI code page; tests set another.
void set_name_code_page(unsigned code_page);
unsigned name_code_page();

// Workers and their steps (run on a pool worker; exposed for the tests).
int unzip_func(void* param);
int un7z_func(void* param);
// 0 on success, -1 with err set.
int unzip_to_dir(const std::wstring& src, const std::wstring& dst,
                 const std::function<void(long, long)>& progress, std::string& err);
// Writes the open entry (size bytes, as the archive gives it) to path, checks
// it and closes it; the file at path is replaced only by an entry that
// checked out.
int write_current_entry(unzFile file, const std::filesystem::path& path, std::uint64_t size,
                        net_fs::entry_folders& folders, std::string& err);
void extract_7z(
    const std::wstring& src, const std::wstring& dst,
    const std::function<void(const std::string& msg, bool finished, long current, long total)>& sink);

}  // namespace zip
