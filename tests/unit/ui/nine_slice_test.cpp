/*
 * Checks ui::nine_slice_spans, which splits a source range and a destination range into four edges
 * each. It does so through a table of exact expected edges and a sweep of huge borders at negative
 * destinations. Both tests also require the destination edges to be in non-decreasing order, so no
 * span comes out with a negative length.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ui/nine_slice.h"

namespace {

using edges = std::array<int, 4>;

// Copies the four destination edges into an array so a whole set compares and prints in one
// EXPECT_EQ; src_of does the same for the source edges.
edges dst_of(const ui::slice_spans& s)
{
    return {s.dst[0], s.dst[1], s.dst[2], s.dst[3]};
}
edges src_of(const ui::slice_spans& s)
{
    return {s.src[0], s.src[1], s.src[2], s.src[3]};
}

TEST(NineSliceSpans, Table)
{
    struct row {
        const char* name;
        int s, n, b1, b2, d, m;
        edges src, dst;
    };
    // While b1+b2 fits in m the edges are s, s+b1, s+n-b2, s+n and d, d+b1, d+m-b2, d+m, so "fits"
    // gives 0, 10, 90, 100. When the borders do not fit they shrink in proportion: 10 and 10
    // squeezed into 16 give 8 and 8, and the centre is empty.
    const row rows[] = {
        {"fits", 0, 30, 10, 10, 0, 100, {0, 10, 20, 30}, {0, 10, 90, 100}},
        {"offset_source_and_destination", 40, 30, 10, 5, 7, 40, {40, 50, 65, 70}, {7, 17, 42, 47}},
        {"borders_scaled_down", 0, 30, 10, 10, 0, 16, {0, 10, 20, 30}, {0, 8, 8, 16}},
        {"borders_equal_to_destination", 0, 30, 10, 10, 0, 20, {0, 10, 20, 30}, {0, 10, 10, 20}},
        {"no_borders", 5, 30, 0, 0, 10, 50, {5, 5, 35, 35}, {10, 10, 60, 60}},
        // No division by a zero border sum, and no span of negative length.
        {"no_borders_empty_destination", 0, 30, 0, 0, 10, 0, {0, 0, 30, 30}, {10, 10, 10, 10}},
        {"negative_destination_is_empty", 0, 30, 10, 10, 10, -20, {0, 10, 20, 30}, {10, 10, 10, 10}},
        {"negative_borders_count_as_zero", 0, 30, -4, -6, 0, 50, {0, 0, 30, 30}, {0, 0, 50, 50}},
    };
    for (const auto& r : rows) {
        const auto got = ui::nine_slice_spans(r.s, r.n, r.b1, r.b2, r.d, r.m);
        EXPECT_EQ(src_of(got), r.src) << r.name;
        EXPECT_EQ(dst_of(got), r.dst) << r.name;
        // Besides the exact edges, each of the three destination spans must have a non-negative
        // length.
        for (int i = 0; i < 3; ++i)
            EXPECT_GE(got.dst[i + 1] - got.dst[i], 0) << r.name << " span " << i;
    }
}

// Borders scaled down in float: with huge borders and a destination left of 0
// the rounding used to put the centre's end before its start.
TEST(NineSliceSpans, ScaledBordersKeepTheEdgesInOrder)
{
    struct row {
        int b1, b2, d, m;
    };
    const row rows[] = {
        {1203655552, 0, -54238, 48674},
        {0, 1203655552, -54238, 48674},
        {1203655552, 1203655552, -1000001, 999},
        {2000000000, 7, -3, 5},
    };
    // The source stays fixed at 0..30 with no border there, so only the destination borders vary.
    for (const auto& r : rows) {
        const auto got = ui::nine_slice_spans(0, 30, r.b1, r.b2, r.d, r.m);
        const std::string name = std::to_string(r.b1) + "," + std::to_string(r.b2) + " at " +
                                 std::to_string(r.d) + "+" + std::to_string(r.m);
        // The outer edges must land exactly on d and d+m whatever the borders; only the two inner
        // edges may be moved by scaling.
        EXPECT_EQ(got.dst[0], r.d) << name;
        EXPECT_EQ(got.dst[3], r.d + r.m) << name;
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(got.dst[i], got.dst[i + 1]) << name << " edge " << i;
    }
}

}  // namespace
