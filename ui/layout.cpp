/*
 * Turns JSON size and position values into encoded ints and resolves them against a parent
 * rectangle. The encoded forms are pixels, percentages offset by percent_base, and unset.
 * parse_rect keeps the described encodings and seeds working pixel values. calc_layout then
 * rewrites the working x, y, w and h from the parent on each call. intersect is used by the clip
 * stack.
 */
#include "ui/layout.h"

#include <algorithm>
#include <climits>
#include <string>

#include "foundation/json11.h"

namespace ui {

namespace {

int clamp32(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// Leading decimal digits of s, saturated at cap; the number of digits read.
size_t leading_digits(const std::string& s, int64_t cap, int64_t& value)
{
    size_t i = 0;
    value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (s[i] - '0'), cap);
    return i;
}

}  // namespace

// Negative sizes count as 0. Disjoint rectangles give size 0. Example: {0,0,100,50} and
// {60,10,100,100} give {60,10,40,40}.
rect intersect(const rect& a, const rect& b)
{
    const int64_t left = std::max(a.x, b.x);
    const int64_t top = std::max(a.y, b.y);
    const int64_t right = std::min(int64_t{a.x} + std::max(a.w, 0), int64_t{b.x} + std::max(b.w, 0));
    const int64_t bottom = std::min(int64_t{a.y} + std::max(a.h, 0), int64_t{b.y} + std::max(b.h, 0));
    return {static_cast<int>(left), static_cast<int>(top), clamp32(std::max<int64_t>(right - left, 0)),
            clamp32(std::max<int64_t>(bottom - top, 0))};
}

// A percentage is taken of the parent length and truncated, e.g. 50% of 301 gives 150. Values that
// are neither percentages nor pixels resolve to 0.
int64_t dim::resolve(int v, int parent_len)
{
    if (is_percent(v))
        return static_cast<int64_t>(parent_len) * (v - percent_base) / 100;
    if (is_pixel(v))
        return v;
    return 0;
}

// Numbers are truncated and capped at pixel_max. Strings must start with digits: "50%" gives a 50
// percent value, "150%" is unset, and "-5" is unset. A percent sign counts only as the single last
// character, so "12px" and "50%x" read as pixels 12 and 50.
int parse_dim(const json11::Json& v)
{
    if (v.is_number()) {
        const double d = v.number_value();
        if (d >= dim::pixel_max)
            return dim::pixel_max;
        if (d <= INT_MIN)
            return INT_MIN;
        return static_cast<int>(d);  // truncates toward zero
    }
    if (!v.is_string())
        return dim::unset;
    const std::string& s = v.string_value();
    int64_t value = 0;
    const size_t digits = leading_digits(s, int64_t{dim::pixel_max}, value);
    if (digits == 0)
        return dim::unset;
    if (digits + 1 == s.size() && s[digits] == '%')
        return value <= 100 ? dim::percent(static_cast<int>(value)) : dim::unset;
    return static_cast<int>(value);
}

elem_layout parse_rect(const json11::Json& obj)
{
    elem_layout l;
    l.desc_x = parse_dim(obj["x"]);
    l.desc_y = parse_dim(obj["y"]);
    l.desc_w = parse_dim(obj["w"]);
    l.desc_h = parse_dim(obj["h"]);
    l.r = parse_dim(obj["r"]);
    l.b = parse_dim(obj["b"]);
    l.min_w = parse_dim(obj["min-w"]);
    l.min_x = parse_dim(obj["min-x"]);
    // Encoded values would be taken for coordinates; start from plain pixels.
    auto start = [](int v) { return dim::is_pixel(v) ? v : 0; };
    l.x = start(l.desc_x);
    l.y = start(l.desc_y);
    l.w = start(l.desc_w);
    l.h = start(l.desc_h);
    return l;
}

// The order of the steps matters. Percentage sizes and pixel positions come first, then the r and
// b anchors, then the min-w limits. Percentage positions come last because they use the final
// size. Fields with no description keep their values from the previous call.
void calc_layout(const rect& p, elem_layout& l)
{
    // 64-bit throughout: described values plus parent edges may pass INT_MAX.
    const int64_t px = p.x, py = p.y, pw = p.w, ph = p.h;
    int64_t x = l.x, y = l.y, w = l.w, h = l.h;

    if (dim::is_percent(l.desc_w))
        w = dim::resolve(l.desc_w, p.w);
    if (dim::is_percent(l.desc_h))
        h = dim::resolve(l.desc_h, p.h);
    if (dim::is_pixel(l.desc_x))
        x = px + l.desc_x;
    if (dim::is_pixel(l.desc_y))
        y = py + l.desc_y;

    // A percentage x (y) beside "r" ("b") and no width (height): the width
    // is derived from x, so x cannot wait for it. It is resolved first, as a
    // share of the parent, so the rectangle depends on the parent alone and
    // not on the previous layout.
    const bool x_first = dim::is_percent(l.desc_x) && dim::is_set(l.r) && !dim::is_set(l.desc_w);
    const bool y_first = dim::is_percent(l.desc_y) && dim::is_set(l.b) && !dim::is_set(l.desc_h);
    if (x_first)
        x = px + dim::resolve(l.desc_x, p.w);
    if (y_first)
        y = py + dim::resolve(l.desc_y, p.h);

    const bool has_min_w = dim::is_set(l.min_w);
    const int64_t min_w = dim::resolve(l.min_w, p.w);

    // With no x, x becomes r short of the parent's right edge, but no nearer the parent's left
    // edge than min-x. With x but no width, the width reaches to r short of the right edge: for a
    // parent 800 wide, x 100 and r 20 give w 680.
    if (dim::is_set(l.r)) {
        const int64_t r = dim::resolve(l.r, p.w);
        if (!dim::is_set(l.desc_x)) {
            x = px + pw - r;
            if (dim::is_set(l.min_x)) {
                const int64_t min_x = dim::resolve(l.min_x, p.w);
                if (x - px < min_x)
                    x = px + min_x;
            }
        } else if (!dim::is_set(l.desc_w)) {
            w = px + pw - r - x;
            if (has_min_w && w < min_w)
                w = min_w;
        }
    }

    if (dim::is_set(l.b)) {
        const int64_t b = dim::resolve(l.b, p.h);
        if (!dim::is_set(l.desc_y))
            y = py + ph - b;
        else if (!dim::is_set(l.desc_h))
            h = py + ph - b - y;
    }

    // A rectangle that fits gets its described width back, cut to the space right of x. One that
    // overflows gets that space, but not less than min-w. For a parent 800 wide with w 200 and
    // min-w 50, x 700 gives w 100 and x 780 gives w 50.
    if (has_min_w) {
        const int64_t avail = px + pw - x;
        if (x + w <= px + pw) {
            if (dim::is_set(l.desc_w)) {
                const int64_t sw = dim::resolve(l.desc_w, p.w);
                w = sw < avail ? sw : avail;
            }
        } else {
            w = avail < min_w ? min_w : avail;
        }
    }

    // A percentage position places the element within the space left beside it: 0% is flush left
    // and 100% flush right. For a parent 800 wide, 50% and w 200 give x 300.
    if (dim::is_percent(l.desc_x) && !x_first)
        x = px + (pw - w) * (l.desc_x - dim::percent_base) / 100;
    if (dim::is_percent(l.desc_y) && !y_first)
        y = py + (ph - h) * (l.desc_y - dim::percent_base) / 100;

    l.x = clamp32(x);
    l.y = clamp32(y);
    l.w = clamp32(w);
    l.h = clamp32(h);
}

}  // namespace ui
