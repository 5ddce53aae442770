/*
 * Queues ZIP and 7z extractions on the task pool and extracts ZIP archives through minizip.
 * post_job gives the pool an unzip_param and three callbacks. The worker (unzip_func or un7z_func)
 * fills err_msg and the atomic counts, a progress callback reports the counts while ended is
 * unset, and a final callback reports the outcome and frees the record. unzip_to_dir walks the
 * entries in order and stops at any name that does not stay inside the destination.
 * write_current_entry streams one entry into a file that replaces its target only once its size
 * and CRC check out.
 */
#include "net/zip.h"

#include "foundation/kill_point.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "foundation/win_handle.h"
#include "net/entry_name.h"
#include "net/file_sink.h"

#include <minizip/iowin32.h>

#include <atomic>
#include <memory>
#include <new>
#include <vector>

namespace zip {

namespace {

// The code page for entry names, 0 until it is set. unzip_to_dir reads it once when it starts, so
// a change reaches only archives opened afterwards.
std::atomic<unsigned> names_code_page{0};

using str_util::utf8;

void post_job(std::wstring src, std::wstring dst, callback cb, int (*work)(void*))
{
    // From here the record belongs to the pool: the final callback frees it, or this function does
    // when posting fails.
    auto* param = new unzip_param;
    param->src = std::move(src);
    param->dst = std::move(dst);
    param->cb = std::move(cb);
    const int r = task_pool::post(
        param, [work](void* p) { work(p); },
        [](void* p) {
            // A callback that throws is the task pool's to log; the record goes either way.
            std::unique_ptr<unzip_param, decltype(&free_unzip_param)> job(static_cast<unzip_param*>(p),
                                                                          free_unzip_param);
            job->cb(job->err_msg, job->current.load(), job->total.load(), true);
        },
        [](void* p) {
            auto* job = static_cast<unzip_param*>(p);
            const long current = job->current.load();
            const long total = job->total.load();
            // Counts read after the worker's end are the final call's to report.
            if (!job->ended.load())
                job->cb("", current, total, false);
        });
    if (r != 0)
        free_unzip_param(param);  // no pool on this thread: nothing runs, nobody is called
}

// An archive of no entries is only its end record, at offset 0, where
// minizip's search for that record never looks.
bool is_empty_zip(const std::wstring& src)
{
    raii::unique_hfile f(CreateFileW(net_fs::win_path(src).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return false;
    // The fixed part of the end record is 22 bytes; a shorter file cannot have this shape.
    unsigned char rec[22];
    DWORD got = 0;
    LARGE_INTEGER size{};
    if (!ReadFile(f.get(), rec, sizeof rec, &got, nullptr) || got != sizeof rec ||
        !GetFileSizeEx(f.get(), &size))
        return false;
    // These are little-endian fields of the record: the entry count at offset 10 and the comment
    // length at offset 20.
    const unsigned entries = rec[10] | (rec[11] << 8);
    const unsigned comment = rec[20] | (rec[21] << 8);
    // The signature must match and no entries may be listed. The file must also be the record plus
    // its comment and nothing more, so a 5-byte comment needs a file of exactly 27 bytes.
    return rec[0] == 'P' && rec[1] == 'K' && rec[2] == 5 && rec[3] == 6 && entries == 0 &&
           size.QuadPart == static_cast<LONGLONG>(sizeof rec + comment);
}

struct unz_closer {
    // Deleter for the archive handle below, so that every return from unzip_to_dir closes the
    // archive.
    void operator()(void* f) const { unzClose(f); }
};

}  // namespace

void un_zip(const std::wstring& src, const std::wstring& dst, callback cb)
{
    // un_zip and un_7z differ only in the worker they post.
    post_job(src, dst, std::move(cb), unzip_func);
}

void un_7z(const std::wstring& src, const std::wstring& dst, callback cb)
{
    post_job(src, dst, std::move(cb), un7z_func);
}

void free_unzip_param(unzip_param* param)
{
    delete param;
}

// Stored atomically, so it may be set while jobs are running.
void set_name_code_page(unsigned code_page)
{
    names_code_page.store(code_page);
}

unsigned name_code_page()
{
    return names_code_page.load();
}

int unzip_func(void* param)
{
    auto* job = static_cast<unzip_param*>(param);
    std::string err;
    int r;
    try {
        // Progress only stores the counts; the pool's progress callback reports them.
        r = unzip_to_dir(
            job->src, job->dst,
            [job](long current, long total) {
                job->total = total;
                job->current = current;
            },
            err);
    } catch (const std::bad_alloc&) {
        err = "cannot allocate memory";
        r = -1;
    } catch (...) {
        log_caught("unzip");
        err = "unzip failed";
        r = -1;
    }
    // A failure with no message still gets one, so a nonzero r always comes with a nonempty
    // err_msg.
    if (r != 0)
        job->err_msg = err.empty() ? "unzip failed" : err;
    return r;
}

int unzip_to_dir(const std::wstring& src, const std::wstring& dst,
                 const std::function<void(long, long)>& progress, std::string& err)
{
    zlib_filefunc64_def io;
    fill_win32_filefunc64W(&io);
    // minizip reads through Win32 file functions that take a wide path.
    std::unique_ptr<void, unz_closer> file(unzOpen2_64(src.c_str(), &io));
    // When minizip cannot open the file, an archive of no entries still succeeds, with progress 0
    // of 0.
    if (!file && is_empty_zip(src)) {
        progress(0, 0);
        return 0;
    }
    if (!file) {
        err = "cannot open zip file: " + utf8(src);
        return -1;
    }
    unz_global_info64 info{};
    if (unzGetGlobalInfo64(file.get(), &info) != UNZ_OK) {
        err = "cannot open zip file: " + utf8(src);
        return -1;
    }
    // i counts from 1, so messages and progress read as entry i of n.
    const long n = static_cast<long>(info.number_entry);
    const std::filesystem::path base(dst);
    const unsigned code_page = name_code_page();
    net_fs::entry_folders folders;
    for (long i = 1; i <= n; ++i) {
        if (task_pool::stop_requested()) {
            err = stopped_text;
            return -1;
        }
        unz_file_info64 fi{};
        // This first call only learns the sizes of the name and the extra field.
        if (unzGetCurrentFileInfo64(file.get(), &fi, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            err = "bad zip entry " + std::to_string(i) + " of " + std::to_string(n);
            return -1;
        }
        // Buffers of exactly those sizes are filled by the second call.
        std::string raw(fi.size_filename, '\0');
        std::string extra(fi.size_file_extra, '\0');
        if (unzGetCurrentFileInfo64(file.get(), &fi, raw.data(), static_cast<uLong>(raw.size()), extra.data(),
                                    static_cast<uLong>(extra.size()), nullptr, 0) != UNZ_OK) {
            err = "bad zip entry " + std::to_string(i) + " of " + std::to_string(n);
            return -1;
        }
        // A name that decode_zip_name cannot give back stops the extraction below, reported as
        // "(not decodable)".
        const auto name = decode_zip_name(raw, fi.flag, extra, fi.version, code_page);
        const auto relative = name ? safe_relative_path(*name) : std::nullopt;
        // Told by the decoded name: in a double-byte code page 5C may be the
        // second byte of a character rather than a backslash.
        const bool is_dir = name && !name->empty() && (name->back() == L'/' || name->back() == L'\\');
        const auto full = relative ? join_inside(base, *relative) : std::nullopt;
        // A name that does not stay inside the destination is refused, as is an entry that is not
        // a folder and reduces to the destination itself.
        if (!full || (relative->empty() && !is_dir)) {
            err = "bad entry name: " + (name ? utf8(*name) : std::string("(not decodable)"));
            return -1;
        }
        // Nothing is written for a folder entry: folders come into being as
        // the parents of files, so an empty folder of the archive is not made.
        if (!is_dir) {
            if (unzOpenCurrentFile(file.get()) != UNZ_OK) {
                err = "cannot open zip entry " + utf8(*name);
                return -1;
            }
            // A nonzero return means the entry was not written, and err has been set by
            // write_current_entry.
            if (write_current_entry(file.get(), *full, fi.uncompressed_size, folders, err) != 0) {
                unzCloseCurrentFile(file.get());  // nothing to do when the entry was closed
                return -1;
            }
        }
        // The last entry is not stepped past. A failure to reach the next entry names that entry's
        // number, i + 1.
        if (i < n && unzGoToNextFile(file.get()) != UNZ_OK) {
            err = "bad zip entry " + std::to_string(i + 1) + " of " + std::to_string(n);
            return -1;
        }
        // Progress follows every entry, folder or file, so the last call reports n of n.
        progress(i, n);
        kill_point::reached("unzip.entry");
    }
    return 0;
}

int write_current_entry(unzFile file, const std::filesystem::path& path, std::uint64_t size,
                        net_fs::entry_folders& folders, std::string& err)
{
    if (const DWORD e = folders.prepare(path.parent_path())) {
        err = "create dir " + utf8(path.parent_path()) + " failed! errno:" + std::to_string(e);
        return -1;
    }
    // No write_behind is given, so the bytes are written on this thread.
    net_fs::entry_file out;
    if (!out.open(path)) {
        err = "open file " + utf8(path) + " failed! wres:" + std::to_string(out.last_error());
        return -1;
    }
    // One buffer, reused for every read of the entry.
    std::vector<char> buf(net_fs::file_sink::buffer_size);
    std::uint64_t got = 0;
    for (;;) {
        // A negative result is a minizip error, 0 is the end of the entry's data, and anything
        // else is the number of bytes read.
        const int n = unzReadCurrentFile(file, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) {
            out.discard();
            err = "read zip entry " + utf8(path) + " failed! err:" + std::to_string(n);
            return -1;
        }
        if (n == 0)
            break;
        if (!out.write(buf.data(), static_cast<std::size_t>(n))) {
            const DWORD e = out.last_error();
            out.discard();
            err = "write file " + utf8(path) + " failed! wres:" + std::to_string(e);
            return -1;
        }
        // got counts the bytes written, which are compared with the header's size below.
        got += static_cast<unsigned>(n);
        kill_point::reached("unzip.block");
        if (task_pool::stop_requested()) {
            out.discard();
            err = stopped_text;
            return -1;
        }
    }
    // minizip ends a stored entry at its compressed size and a deflated one at
    // the end of its stream, and checks the CRC only when the size was reached.
    if (got != size) {
        out.discard();
        err = "read zip entry " + utf8(path) + " failed! err:" + std::to_string(UNZ_BADZIPFILE);
        return -1;
    }
    if (!out.flush()) {
        const DWORD e = out.last_error();
        out.discard();
        err = "write file " + utf8(path) + " failed! wres:" + std::to_string(e);
        return -1;
    }
    if (!out.close()) {
        const DWORD e = out.last_error();
        out.discard();
        err = "close file " + utf8(path) + " failed! wres:" + std::to_string(e);
        return -1;
    }
    // The CRC is checked when the entry is closed: after the file is written and closed, but
    // before it replaces the target, so a mismatch leaves the target as it was.
    if (unzCloseCurrentFile(file) != UNZ_OK) {
        out.discard();
        err = "CRC error: " + utf8(path);
        return -1;
    }
    // A target that cannot be replaced fails as one that cannot be opened.
    if (!out.commit()) {
        err = "open file " + utf8(path) + " failed! wres:" + std::to_string(out.last_error());
        return -1;
    }
    return 0;
}

}  // namespace zip
