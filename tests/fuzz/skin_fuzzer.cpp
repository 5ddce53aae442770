// Skin descriptions from the server: every object's rectangle laid out
// against parents of any size, every text read as colour, alignment words and
// file path, and the nine-slice spans of sprite borders.

#include "foundation/json11.h"
#include "tests/fuzz/fuzz_check.h"
#include "ui/layout.h"
#include "ui/nine_slice.h"
#include "ui/skin_values.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Walks the skin JSON to at most 16 levels. At each object it lays out the "rect" member against
// every parent; at each string it tries every text reader; at each other scalar it checks the
// dimension encoding.
void visit(const json11::Json& j, const std::vector<ui::rect>& parents, int depth)
{
    if (depth > 16)
        return;
    if (j.is_object()) {
        // The rectangle is parsed once per object and copied for each parent, so every parent
        // starts from the same description.
        const ui::elem_layout described = ui::parse_rect(j["rect"]);
        for (const ui::rect& p : parents) {
            ui::elem_layout l = described;
            ui::calc_layout(p, l);
            // The second call works on the result of the first, so layout must accept values it
            // produced itself.
            ui::calc_layout(p, l);  // incremental: a second pass over its own result
            (void)ui::intersect(l.bounds(), p);
            (void)l.bounds().contains(p.x, p.y);
        }
        for (const auto& [key, value] : j.object_items())
            visit(value, parents, depth + 1);
    } else if (j.is_array()) {
        for (const auto& item : j.array_items())
            visit(item, parents, depth + 1);
    } else if (j.is_string()) {
        const std::string& s = j.string_value();
        (void)ui::parse_dim(j);
        (void)ui::parse_color(s);
        (void)ui::parse_align(s);
        for (const auto& word : ui::split_words(s))
            fuzz::check(!word.empty() && word.find('|') == std::string::npos,
                        "words are not empty and hold no |");
        // A resolved path that escapes the base comes out relative to it with a leading "..". For
        // example "x" relative to "skin" is "../x".
        const std::filesystem::path base = "skin";
        if (const auto p = ui::resolve_skin_path(base, s)) {
            const auto rel = p->lexically_relative(base);
            fuzz::check(!rel.empty() && *rel.begin() != "..", "a skin path stays inside the skin folder");
        }
    } else {
        // Numbers, booleans and null arrive here. Any value parse_dim marks as set must be either
        // a pixel or a percent encoding.
        const int d = ui::parse_dim(j);
        fuzz::check(!ui::dim::is_set(d) || ui::dim::is_pixel(d) || ui::dim::is_percent(d),
                    "a dimension is encoded");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    int v[6];
    for (int& x : v)
        x = in.ConsumeIntegral<int>();
    // Six arbitrary integers go to the nine-slice computation, including extremes that may
    // overflow.
    const ui::slice_spans s = ui::nine_slice_spans(v[0], v[1], v[2], v[3], v[4], v[5]);
    // Values inside ±2^20 keep the sums well within int range. The edge rules are checked only
    // then, and only for a non-negative destination size v[5].
    const auto small = [](int x) { return x > -(1 << 20) && x < (1 << 20); };
    if (small(v[0]) && small(v[1]) && small(v[4]) && small(v[5]) && v[5] >= 0) {
        for (int i = 0; i < 3; ++i)
            fuzz::check(s.dst[i] <= s.dst[i + 1], "destination edges do not cross");
        // The outer edges must be the destination start v[4] and start plus size. With v[4] = 10
        // and v[5] = 30, dst[0] is 10 and dst[3] is 40.
        fuzz::check(s.dst[0] == v[4] && s.dst[3] == v[4] + v[5], "the spans cover the destination");
    }

    // Four parents are used: an ordinary 800×600 area, a zero-size one at a negative origin, one
    // from the input, and one at the int limits to provoke overflow in layout.
    std::vector<ui::rect> parents = {{0, 0, 800, 600}, {-5, -5, 0, 0}};
    parents.push_back({in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>(),
                       in.ConsumeIntegral<int>()});
    parents.push_back({INT_MAX, INT_MIN, INT_MAX, INT_MAX});

    std::string err;
    const json11::Json skin = json11::Json::parse(in.ConsumeRemainingBytesAsString(), err);
    visit(skin, parents, 0);
    return 0;
}
