#pragma once
// Rectangles of skin elements: the JSON description and its resolution
// against the parent's rectangle. Pure maths, no Windows.

#include <cstdint>

namespace json11 {
class Json;
}

namespace ui {

// x, y, w, h in window coordinates.
struct rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool contains(int px, int py) const
    {
        return w > 0 && h > 0 && px >= x && py >= y &&
               static_cast<int64_t>(px) < static_cast<int64_t>(x) + w &&
               static_cast<int64_t>(py) < static_cast<int64_t>(y) + h;
    }
    bool empty() const { return w <= 0 || h <= 0; }
    bool operator==(const rect&) const = default;
};

// The overlap of a and b; width and height 0 when they do not overlap.
rect intersect(const rect& a, const rect& b);

// Encoding of a described value: unset, a pixel count, or a percentage.
namespace dim {
constexpr int unset = 0x7fffffff;
constexpr int percent_base = 0x7fffff;  // 8388607 + p for p percent
constexpr int percent_max = percent_base + 100;
constexpr int pixel_max = percent_base - 1;  // larger pixel counts saturate here

constexpr bool is_pixel(int v)
{
    return v < percent_base;
}
constexpr bool is_percent(int v)
{
    return v >= percent_base && v <= percent_max;
}
// Anything outside the two encodings reads as unset.
constexpr bool is_set(int v)
{
    return is_pixel(v) || is_percent(v);
}
constexpr int percent(int p)
{
    return percent_base + p;
}

// Pixels of v against a parent length: a pixel count as it is, a percentage
// of the length; unset reads as 0.
int64_t resolve(int v, int parent_len);
}  // namespace dim

struct elem_layout {
    // Resolved rectangle, written by calc_layout.
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    // Description (dim encoding).
    int desc_x = dim::unset;
    int desc_y = dim::unset;
    int desc_w = dim::unset;
    int desc_h = dim::unset;
    int r = dim::unset;
    int b = dim::unset;
    int min_w = dim::unset;
    int min_x = dim::unset;

    rect bounds() const { return {x, y, w, h}; }
    bool operator==(const elem_layout&) const = default;
};

// A number (truncated), "NN%" (0..100), or a string starting with digits
// ("12px" is 12); anything else is unset. Pixel counts saturate so that they
// never collide with the percentage or unset encodings.
int parse_dim(const json11::Json& v);

// The description from a "rect" object; the resolved rectangle starts from the
// described pixel values, 0 where a value is unset or a percentage.
elem_layout parse_rect(const json11::Json& obj);

// Resolves l against the parent rectangle p; fields that no rule writes keep
// their value, so layout is incremental.
void calc_layout(const rect& p, elem_layout& l);

}  // namespace ui
