/*
 * Inflates a compressed response body piece by piece. The first feed sets up zlib, and each feed
 * pushes its bytes through a 16 KiB stack buffer into the sink. release ends the zlib state at
 * most once, either on a data error or in the destructor.
 */
#include "net/content_decoder.h"

namespace https {

content_decoder::~content_decoder()
{
    release();
}

void content_decoder::release()
{
    if (live_)
        inflateEnd(&zs_);
    live_ = false;
}

int content_decoder::feed(const char* data, std::size_t len, const sink_fn& sink)
{
    if (!started_) {
        started_ = true;
        zs_ = z_stream{};
        // 15 + 32 means a window of up to 32 KiB with automatic detection of a zlib or gzip
        // header.
        if (inflateInit2(&zs_, 15 + 32) != Z_OK)
            return init_failed;
        live_ = true;
    }
    // A data error released the stream, so every later piece fails the same way.
    if (!live_)
        return data_error;
    if (finished_)
        return ok;  // bytes after the end of the stream are ignored

    char out[out_size];
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs_.avail_in = static_cast<uInt>(len);
    for (;;) {
        zs_.next_out = reinterpret_cast<Bytef*>(out);
        zs_.avail_out = out_size;
        const int r = inflate(&zs_, Z_NO_FLUSH);
        if (r == Z_MEM_ERROR || r == Z_DATA_ERROR || r == Z_NEED_DICT) {
            release();
            return data_error;
        }
        if (r == Z_STREAM_ERROR)
            return inflate_failed;
        const std::size_t produced = out_size - zs_.avail_out;
        if (produced > 0 && !sink(out, produced))
            return aborted;
        if (r == Z_STREAM_END) {
            finished_ = true;
            return ok;
        }
        // Z_BUF_ERROR only says no progress was possible: more input is needed.
        if (r == Z_BUF_ERROR || (zs_.avail_out != 0 && zs_.avail_in == 0))
            return ok;
    }
}

}  // namespace https
