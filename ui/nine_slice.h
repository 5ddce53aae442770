#pragma once
// Nine-slice maths for one axis: where the two borders and the centre of a
// sprite entry go in the source and in the destination.

namespace ui {

struct slice_spans {
    // Edges start, inner start, inner end, end; span i runs from edge i to i + 1.
    int dst[4] = {};
    int src[4] = {};
};

// Borders below 0 count as 0. A destination length of 0 or less gives three
// empty destination spans; borders that do not fit are scaled down.
slice_spans nine_slice_spans(int src_start, int src_len, int border1, int border2, int dst_start,
                             int dst_len);

}  // namespace ui
