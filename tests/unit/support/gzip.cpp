/*
 * Compresses the whole input in one deflate call with a gzip header (window bits 31, that is 15
 * plus 16). The output buffer is sized by deflateBound plus 64 spare bytes, so that Z_FINISH
 * completes at once.
 */
#include "tests/unit/support/gzip.h"

#include <zlib.h>

namespace test_support {

std::string gzip(std::string_view data, int level)
{
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace test_support
