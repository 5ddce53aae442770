// The 7z half of zip.h: the LZMA SDK's reader over a Win32 file. A solid
// block of the shapes 7-Zip writes by default is decoded as a stream, each
// file written as its bytes come (folder_reader); any other block is decoded
// into memory whole and its files written out of it.

#include "net/zip.h"

#include "foundation/kill_point.h"
#include "foundation/last_error.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "foundation/win_handle.h"
#include "net/entry_name.h"
#include "net/file_sink.h"
#include "net/folder_reader.h"

#include <windows.h>

#include <lzma7z/7z.h>
#include <lzma7z/7zCrc.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace zip {

namespace {

// Size of the look-ahead buffer that CLookToRead2 reads the archive through; one is allocated per
// extraction and kept until the end.
constexpr std::size_t look_ahead_size = 256 * 1024;
// The most bytes one file write takes, in both the whole-block and the streamed path. A 10 MiB
// entry is written as 4, 4 and 2 MiB, with the stop request and the kill point checked after each
// piece.
constexpr std::size_t max_write_piece = 4 * 1024 * 1024;
// How many buffers write_behind rotates, each folder_reader::max_piece bytes, so the bytes waiting
// for the disk are bounded by that product.
constexpr unsigned behind_buffers = 4;

using str_util::utf8;

// Through operator new, so that the process's limits on allocations (and the
// tests' ceiling) apply to the SDK's buffers too.
void* sz_alloc(ISzAllocPtr, size_t size)
{
    // A zero-byte request gets null rather than an allocation. nothrow makes a failed allocation
    // return null instead of throwing through the SDK's C code.
    return size ? ::operator new(size, std::nothrow) : nullptr;
}

// Also frees out_buffer in drop_cache, which SzArEx_Extract allocated through heap_alloc; a null
// pointer is allowed, as for any operator delete.
void sz_free(ISzAllocPtr, void* p)
{
    ::operator delete(p);
}

const ISzAlloc heap_alloc = {sz_alloc, sz_free};

// ISeekInStream over a Win32 file; remembers the last system error.
struct file_stream {
    // vt must stay the first member: the callbacks receive a pointer to it and cast it back to the
    // whole file_stream.
    ISeekInStream vt;
    HANDLE file;
    // Zero until a read or seek fails; result_text shows it when the SDK reports SZ_ERROR_READ.
    DWORD last_error;
};

SRes stream_read(ISeekInStreamPtr p, void* buf, size_t* size)
{
    auto* s = reinterpret_cast<file_stream*>(const_cast<ISeekInStream*>(p));
    // ReadFile takes a DWORD count, so a request is capped at 0x40000000 bytes. The count actually
    // read, which is smaller when capped and 0 at the file's end, goes back through *size.
    const DWORD want = static_cast<DWORD>(*size > 0x40000000 ? 0x40000000 : *size);
    DWORD got = 0;
    if (!ReadFile(s->file, buf, want, &got, nullptr)) {
        s->last_error = GetLastError();
        *size = 0;
        return SZ_ERROR_READ;
    }
    *size = got;
    return SZ_OK;
}

SRes stream_seek(ISeekInStreamPtr p, Int64* pos, ESzSeek origin)
{
    auto* s = reinterpret_cast<file_stream*>(const_cast<ISeekInStream*>(p));
    const DWORD method = origin == SZ_SEEK_SET ? FILE_BEGIN : origin == SZ_SEEK_CUR ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER to;
    to.QuadPart = *pos;
    LARGE_INTEGER now;
    // The new absolute position comes back in now and is returned through *pos.
    if (!SetFilePointerEx(s->file, to, &now, method)) {
        s->last_error = GetLastError();
        // A failed seek is reported as SZ_ERROR_READ so that result_text shows the saved system
        // error.
        return SZ_ERROR_READ;
    }
    *pos = now.QuadPart;
    return SZ_OK;
}

std::string result_text(SRes res, DWORD stream_error)
{
    // Turns an SDK result into the final message when no step has set one. Read errors carry the
    // Win32 code kept by the stream; any code not listed here, such as SZ_ERROR_DATA, is shown by
    // its number after "unknow err, wres:".
    switch (res) {
        case SZ_ERROR_UNSUPPORTED:
            return "decoder doesn't support this archive";
        case SZ_ERROR_MEM:
            return "cannot allocate memory";
        case SZ_ERROR_CRC:
            return "CRC error";
        case SZ_ERROR_READ:
            return "Read Error, wres:" + std::to_string(stream_error);
        default:
            return "unknow err, wres:" + std::to_string(res);
    }
}

// "<what> <path> failed! <label>:<code>", with the code.
utils::result entry_failure(const char* what, const std::filesystem::path& path, const char* label,
                            DWORD code)
{
    // entry_failure("open file", path, "wres", 5) gives "open file <path> failed! wres:5", with 5
    // as the result's code.
    return utils::result::failure(
        std::string(what) + " " + utf8(path) + " failed! " + label + ":" + std::to_string(code), code);
}

// Writes one entry's bytes; the file at path is replaced only once they are
// all written.
utils::result write_entry(const std::filesystem::path& path, const Byte* data, std::size_t size,
                          UInt64 expected, net_fs::entry_folders& folders)
{
    // A nonzero return from prepare is the error from making the parent folders; nothing has been
    // opened yet.
    if (const DWORD e = folders.prepare(path.parent_path()))
        return entry_failure("create dir", path.parent_path(), "errno", e);
    net_fs::entry_file out;
    if (!out.open(path))
        return entry_failure("open file", path, "wres", out.last_error());
    // A decoded size that differs from the entry's recorded size is refused with code 0, and the
    // file opened for it is discarded.
    if (size != expected) {
        out.discard();
        return entry_failure("write file", path, "wres", 0);
    }
    // An empty entry skips the loop and still goes through flush, close and commit, leaving an
    // empty file at path.
    for (std::size_t off = 0; off < size;) {
        const std::size_t piece = std::min(size - off, max_write_piece);
        if (!out.write(reinterpret_cast<const char*>(data) + off, piece)) {
            const DWORD e = out.last_error();
            out.discard();
            return entry_failure("write file", path, "wres", e);
        }
        off += piece;
        kill_point::reached("unzip.block");
        // A stop during a big entry discards its partial file rather than committing it.
        if (task_pool::stop_requested()) {
            out.discard();
            return utils::result::failure(stopped_text);
        }
    }
    // Flush and close errors each discard the new file, so a partly written one never replaces the
    // target.
    if (!out.flush()) {
        const DWORD e = out.last_error();
        out.discard();
        return entry_failure("write file", path, "wres", e);
    }
    if (!out.close()) {
        const DWORD e = out.last_error();
        out.discard();
        return entry_failure("close file", path, "wres", e);
    }
    // A target that cannot be replaced fails as one that cannot be opened.
    if (!out.commit())
        return entry_failure("open file", path, "wres", out.last_error());
    return {};
}

std::string block_too_big_text(UInt64 size)
{
    // The message for a memory failure when a block is decoded whole; it names the block's
    // unpacked size, which had to be held at once.
    return "cannot allocate memory for a solid block of " + std::to_string(size) + " bytes";
}

// Writes entry `index` of a block that `reader` decodes as a stream: the bytes
// go to a file beside path as they come, its CRC is checked at its end, and
// only a file that checked out replaces the one at path. The message is set
// for failures of the file itself.
SRes stream_entry(const CSzArEx& db, ILookInStreamPtr in, folder_reader& reader, UInt32 index,
                  const std::filesystem::path& path, net_fs::write_behind* behind,
                  net_fs::entry_folders& folders, std::string& message)
{
    // The entry's offset inside its block: its unpack position less that of the block's first
    // file. With the first file at 1000 and this one at 1500, start is 500.
    const UInt32 folder = db.FileToFolder[index];
    const UInt64 start = db.UnpackPositions[index] - db.UnpackPositions[db.FolderToFile[folder]];
    const UInt64 size = SzArEx_GetFileSize(&db, index);
    // The decoder only goes forward, so it is reopened when nothing is open, another block is
    // open, or it has already passed start. Entries taken in order within a block reuse one
    // decode.
    if (!reader.is_open() || reader.index() != folder || reader.position() > start)
        RINOK(reader.open(db, folder, in, &heap_alloc))
    while (reader.position() < start) {  // bytes of no entry: decoded and dropped
        const Byte* data = nullptr;
        std::size_t n = 0;
        // Each skip asks for no more than what remains before start and no more than max_piece. A
        // piece of zero bytes before start means the block ended early, which is reported as
        // SZ_ERROR_DATA.
        RINOK(reader.next(
            &data, &n,
            static_cast<std::size_t>(std::min<UInt64>(start - reader.position(), folder_reader::max_piece))))
        if (n == 0)
            return SZ_ERROR_DATA;
    }

    // Failures of the file itself set message and return SZ_ERROR_WRITE. Decoder failures return
    // the SDK's code and leave message empty for result_text.
    if (const DWORD e = folders.prepare(path.parent_path())) {
        message = "create dir " + utf8(path.parent_path()) + " failed! errno:" + std::to_string(e);
        return SZ_ERROR_WRITE;
    }
    // The checksum goes with the writes: it is needed only at the file's end.
    const bool check_crc = SzBitWithVals_Check(&db.CRCs, index);
    UInt32 crc = CRC_INIT_VAL;
    net_fs::file_sink::tap_fn tap;
    if (check_crc)
        tap = [&crc](const char* data, std::size_t n) { crc = CrcUpdate(crc, data, n); };
    // With behind null (its thread could not start), the entry is written without it.
    net_fs::entry_file out(behind);
    if (!out.open(path, std::move(tap))) {
        message = "open file " + utf8(path) + " failed! wres:" + std::to_string(out.last_error());
        return SZ_ERROR_WRITE;
    }
    // Each request is capped at what is left of the entry and at max_write_piece, so a piece never
    // runs into the next file's bytes.
    for (UInt64 left = size; left > 0;) {
        const Byte* data = nullptr;
        std::size_t n = 0;
        const SRes res =
            reader.next(&data, &n, static_cast<std::size_t>(std::min<UInt64>(left, max_write_piece)));
        // A reader error or an early end of data discards the file; the SDK's code is returned for
        // result_text to describe.
        if (res != SZ_OK || n == 0) {
            out.discard();
            return res != SZ_OK ? res : SZ_ERROR_DATA;
        }
        if (!out.write(reinterpret_cast<const char*>(data), n)) {
            const DWORD e = out.last_error();
            out.discard();
            message = "write file " + utf8(path) + " failed! wres:" + std::to_string(e);
            return SZ_ERROR_WRITE;
        }
        left -= n;
        kill_point::reached("unzip.block");
        if (task_pool::stop_requested()) {
            out.discard();
            message = stopped_text;
            return SZ_ERROR_FAIL;
        }
    }
    // The block's end is checked with its last file, which goes with a failure.
    if (reader.position() == reader.size()) {
        const SRes res = reader.finish();
        if (res != SZ_OK) {
            out.discard();
            return res;
        }
    }
    // Once flushed, the tap has seen every byte.
    const bool flushed = out.flush();
    // The CRC is compared before the flush result is looked at, so an entry that did not check out
    // reports SZ_ERROR_CRC even when a write failed too. CRC_GET_DIGEST finishes the running
    // value.
    if (check_crc && CRC_GET_DIGEST(crc) != db.CRCs.Vals[index]) {
        out.discard();
        return SZ_ERROR_CRC;
    }
    if (!flushed) {
        const DWORD e = out.last_error();
        out.discard();
        message = "write file " + utf8(path) + " failed! wres:" + std::to_string(e);
        return SZ_ERROR_WRITE;
    }
    if (!out.close()) {
        const DWORD e = out.last_error();
        out.discard();
        message = "close file " + utf8(path) + " failed! wres:" + std::to_string(e);
        return SZ_ERROR_WRITE;
    }
    // The target at path is replaced only here, after size, CRC, flush and close have all passed.
    if (!out.commit()) {
        message = "open file " + utf8(path) + " failed! wres:" + std::to_string(out.last_error());
        return SZ_ERROR_WRITE;
    }
    return SZ_OK;
}

}  // namespace

// Task pool worker for un_7z. The sink's finished call stores the message and sets ended, which
// stops the pool's progress reports; every other call only updates the counts.
int un7z_func(void* param)
{
    auto* job = static_cast<unzip_param*>(param);
    log_printf("un_7z, param:%p, src:%s, dst:%s", param, str_util::from_wide(job->src).c_str(),
               str_util::from_wide(job->dst).c_str());
    try {
        extract_7z(job->src, job->dst,
                   [job](const std::string& msg, bool finished, long current, long total) {
                       if (finished) {
                           job->ended = true;
                           job->err_msg = msg;
                       }
                       job->total = total;
                       job->current = current;
                   });
    } catch (const std::bad_alloc&) {
        job->err_msg = "cannot allocate memory";
    } catch (...) {
        log_caught("un_7z");
        job->err_msg = "unzip failed";
    }
    // An empty err_msg is success (0); anything else gives -1.
    return job->err_msg.empty() ? 0 : -1;
}

void extract_7z(
    const std::wstring& src, const std::wstring& dst,
    const std::function<void(const std::string& msg, bool finished, long current, long total)>& sink)
{
    // A source that cannot be opened is reported as finished, with counts 1 of 1 and the system
    // error code.
    raii::unique_hfile file(CreateFileW(net_fs::win_path(src).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const utils::last_error err;
        sink("cannot zip file: " + str_util::from_wide(src) + ", errno:" + std::to_string(err.code()), true,
             1, 1);
        return;
    }

    // The SDK's CRC table is built once per process before any CrcUpdate; concurrent jobs wait in
    // call_once until it is ready.
    static std::once_flag crc_table;
    std::call_once(crc_table, [] { CrcGenerateTable(); });

    file_stream stream{{stream_read, stream_seek}, file.get(), 0};
    CLookToRead2 look{};
    LookToRead2_CreateVTable(&look, False);
    std::unique_ptr<Byte[]> look_buf(new (std::nothrow) Byte[look_ahead_size]);
    SRes res = SZ_OK;
    std::string message;
    long count = 0;

    CSzArEx db;
    SzArEx_Init(&db);
    // Without the look-ahead buffer, res becomes SZ_ERROR_MEM and SzArEx_Open is skipped. db is
    // already initialized, so the teardown below frees it on either path.
    if (!look_buf) {
        res = SZ_ERROR_MEM;
    } else {
        look.buf = look_buf.get();
        look.bufSize = look_ahead_size;
        look.realStream = &stream.vt;
        LookToRead2_INIT(&look);
        res = SzArEx_Open(&db, &look.vt, &heap_alloc, &heap_alloc);
    }

    // The block decoded as a stream, and the cache of a block decoded whole:
    // kept between entries, never both at once. The streamed files are
    // written on a thread of their own while the decoder goes on.
    folder_reader reader;
    // The writer's buffers and thread are made by the first streamed entry's behind->start(), and
    // later calls return true at once. A failed start passes null, so that entry is written
    // directly.
    std::optional<net_fs::write_behind> behind(std::in_place, folder_reader::max_piece, behind_buffers);
    // 0xFFFFFFFF marks no cached block. SzArEx_Extract decodes afresh when block_index differs
    // from the entry's block, and reuses out_buffer when it matches.
    UInt32 block_index = 0xFFFFFFFF;
    Byte* out_buffer = nullptr;
    size_t out_size = 0;
    // Frees the whole-block cache and forgets its index, so that block's memory is not held while
    // another block streams.
    const auto drop_cache = [&] {
        sz_free(nullptr, out_buffer);
        out_buffer = nullptr;
        out_size = 0;
        block_index = 0xFFFFFFFF;
    };

    if (res == SZ_OK) {
        count = static_cast<long>(db.NumFiles);
        const std::filesystem::path base(dst);
        std::vector<UInt16> name_buf;
        net_fs::entry_folders folders;
        // Entries go in archive order, which lets consecutive entries of a streamed block continue
        // one decode.
        for (UInt32 i = 0; i < db.NumFiles; ++i) {
            if (task_pool::stop_requested()) {
                message = stopped_text;
                res = SZ_ERROR_FAIL;
                break;
            }
            // The length is counted with the terminator, which the copy below leaves out; a length
            // of 0 gives an empty name.
            const size_t len = SzArEx_GetFileNameUtf16(&db, i, nullptr);
            try {
                if (name_buf.size() < len)
                    name_buf.resize(len);
            } catch (const std::bad_alloc&) {
                res = SZ_ERROR_MEM;
                break;
            }
            SzArEx_GetFileNameUtf16(&db, i, name_buf.data());
            const std::wstring name(name_buf.begin(), name_buf.begin() + (len ? len - 1 : 0));
            const bool is_dir = SzArEx_IsDir(&db, i);
            const auto relative = safe_relative_path(name);
            const auto full = relative ? join_inside(base, *relative) : std::nullopt;
            // A name that safe_relative_path or join_inside turns down stops the whole extraction.
            // So does a file whose name reduces to the destination itself; a folder entry that
            // reduces to it is accepted.
            if (!full || (relative->empty() && !is_dir)) {
                message = "bad entry name: " + str_util::from_wide(name);
                res = SZ_ERROR_FAIL;
                break;
            }
            if (is_dir) {
                // Folder entries are made here, empty ones included.
                if (const DWORD e = net_fs::make_dirs(*full)) {
                    message = "create dir " + utf8(*full) + " failed! errno:" + std::to_string(e);
                    res = SZ_ERROR_FAIL;
                    break;
                }
                continue;
            }
            const UInt32 folder = db.FileToFolder[i];
            if (folder == 0xFFFFFFFF) {
                // No data: the blocks being decoded stay as they are for the next files.
                if (const utils::result written =
                        write_entry(*full, nullptr, 0, SzArEx_GetFileSize(&db, i), folders);
                    !written) {
                    message = written.text();
                    res = SZ_ERROR_WRITE;
                    break;
                }
            } else if (folder_reader::takes(db, folder)) {
                // The cache goes first, so a cached block and a streamed one are never held
                // together.
                drop_cache();
                res = stream_entry(db, &look.vt, reader, i, *full, behind->start() ? &*behind : nullptr,
                                   folders, message);
                if (res != SZ_OK)
                    break;
            } else {
                // Closing the reader likewise frees the streamed block before another block is
                // decoded whole.
                reader.close();
                // Records whether the block was already in memory, so the block-size message is
                // given only when this call had to decode the block.
                const bool cached = out_buffer && block_index == folder;
                size_t offset = 0;
                size_t processed = 0;
                // Decodes the entry's whole block into out_buffer unless it is the cached one, and
                // gives the entry's offset and size within it.
                res = SzArEx_Extract(&db, &look.vt, i, &block_index, &out_buffer, &out_size, &offset,
                                     &processed, &heap_alloc, &heap_alloc);
                if (res == SZ_ERROR_MEM && !cached)
                    message = block_too_big_text(SzAr_GetFolderUnpackSize(&db.db, folder));
                if (res != SZ_OK)
                    break;
                // out_buffer may be null when nothing was decoded; write_entry then gets null with
                // 0 bytes.
                if (const utils::result written =
                        write_entry(*full, out_buffer ? out_buffer + offset : nullptr, processed,
                                    SzArEx_GetFileSize(&db, i), folders);
                    !written) {
                    message = written.text();
                    res = SZ_ERROR_WRITE;
                    break;
                }
            }
            kill_point::reached("unzip.entry");
            // Progress is reported for every entry but the last, whose count comes with the final
            // call as count of count.
            if (i + 1 < db.NumFiles)
                sink("", false, static_cast<long>(i) + 1, count);
        }
    }

    // Teardown runs on success and on failure alike. The cache and the reader go before db and the
    // look-ahead buffer they read through, and the write_behind thread is joined before the source
    // is closed.
    drop_cache();
    reader.close();
    behind.reset();  // its thread ends before the job does
    SzArEx_Free(&db, &heap_alloc);
    look_buf.reset();
    file.reset();

    // A message set by the failing step wins; otherwise the SDK's code is turned into one, with
    // the stream's saved error for read failures.
    if (res != SZ_OK) {
        if (message.empty())
            message = result_text(res, stream.last_error);
        sink(message, true, count, count);
    } else {
        sink("", true, count, count);
    }
}

}  // namespace zip
