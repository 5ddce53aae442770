/*
 * Draws a background from a sprite or a colour, then a bar whose width is progress_fill of its
 * laid-out width, pos and total. calc_rect lays both rectangles out against the same parent.
 */
#include "ui/win_ui_progress.h"

#include <algorithm>

#include "ui/win_ui_rect.h"

namespace ui {

// Example: width 200, pos 3, total 4 gives 200 * 3 / 4 = 150. A pos of -5 clamps to 0, and a pos
// of 9 clamps to total and gives 200.
int progress_fill(int width, int64_t pos, int64_t total)
{
    if (width <= 0 || total <= 0)
        return 0;
    const int64_t p = std::clamp<int64_t>(pos, 0, total);
    // The guard keeps width * p within int64_t. Because p <= total, the result is at most width
    // and fits an int.
    if (p <= INT64_MAX / width)
        return static_cast<int>(width * p / total);
    // width * p would overflow: fall back to floating point, never above width.
    return std::min(width, static_cast<int>(static_cast<double>(width) * static_cast<double>(p) /
                                            static_cast<double>(total)));
}

win_ui_progress::win_ui_progress(HWND wnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj)
    : win_ui_elem(wnd, sheet, obj), bg_sprite(obj["sprite"].string_value())
{
    // A sprite takes precedence; the colour is read only when there is no sprite.
    if (bg_sprite.empty())
        bg_brush = make_brush(obj["color"]);
    const json11::Json& bar = obj["bar"];
    bar_layout = parse_rect(bar["rect"]);
    bar_sprite = bar["sprite"].string_value();
    if (bar_sprite.empty())
        bar_brush = make_brush(bar["color"]);
}

void win_ui_progress::calc_rect(const rect& parent)
{
    calc_layout(parent, layout);
    calc_layout(parent, bar_layout);
}

void win_ui_progress::draw(Gdiplus::Graphics& g)
{
    const rect own = layout.bounds();
    if (!bg_sprite.empty()) {
        if (sprites)
            sprites->draw(g, bg_sprite, own, true);
    } else if (bg_brush && !own.empty()) {
        g.FillRectangle(bg_brush.get(), own.x, own.y, own.w, own.h);
    }
    const rect bar{bar_layout.x, bar_layout.y, progress_fill(bar_layout.w, pos, total), bar_layout.h};
    if (bar.empty())
        return;
    if (!bar_sprite.empty()) {
        if (sprites)
            sprites->draw(g, bar_sprite, bar, true);
    } else if (bar_brush) {
        g.FillRectangle(bar_brush.get(), bar.x, bar.y, bar.w, bar.h);
    }
}

}  // namespace ui
