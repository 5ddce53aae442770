/*
 * Computes the four edges of a nine-slice along one axis, for both the source and the destination;
 * a caller runs it once for columns and once for rows. Sums are done in 64 bits and clamped back
 * to int, so large starts or lengths saturate instead of wrapping.
 */
#include "ui/nine_slice.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace ui {

namespace {

int clamp32(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace

slice_spans nine_slice_spans(int src_start, int src_len, int border1, int border2, int dst_start, int dst_len)
{
    // Negative lengths and borders count as 0. Source edges are not ordered against each other, so
    // when the borders exceed the source length, src[2] falls below src[1].
    const int64_t s = src_start, n = std::max(src_len, 0);
    const int64_t b1 = std::max(border1, 0), b2 = std::max(border2, 0);
    const int64_t d = dst_start, m = std::max(dst_len, 0);

    slice_spans out;
    out.src[0] = clamp32(s);
    out.src[1] = clamp32(s + b1);
    out.src[2] = clamp32(s + n - b2);
    out.src[3] = clamp32(s + n);

    out.dst[0] = clamp32(d);
    out.dst[3] = clamp32(d + m);
    // When both borders fit, they keep their size. Example: borders 4 and 6, a length of 30 and a
    // start of 100 give edges 100, 104, 124, 130.
    if (b1 + b2 < m) {
        out.dst[1] = clamp32(d + b1);
        out.dst[2] = clamp32(d + m - b2);
    } else if (m == 0) {
        out.dst[1] = out.dst[2] = clamp32(d);
    } else {
        // Here b1 + b2 >= m > 0.
        const float f = static_cast<float>(m) / static_cast<float>(b1 + b2);
        out.dst[1] = clamp32(static_cast<int64_t>(static_cast<float>(b1) * f + static_cast<float>(d)));
        out.dst[2] = clamp32(static_cast<int64_t>(static_cast<float>(d + m) - static_cast<float>(b2) * f));
        // Rounding of the scaled borders must not make the edges cross (huge
        // borders, a destination left of 0).
        out.dst[1] = std::clamp(out.dst[1], out.dst[0], out.dst[3]);
        out.dst[2] = std::clamp(out.dst[2], out.dst[1], out.dst[3]);
    }
    return out;
}

}  // namespace ui
