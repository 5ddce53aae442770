/*
 * Fills its laid-out rectangle with a brush built from the element's colour. make_brush here is
 * shared with other elements.
 */
#include "ui/win_ui_rect.h"

#include "ui/skin_values.h"

namespace ui {

// Anything that is not a string, or a string parse_color rejects, gives null.
std::shared_ptr<Gdiplus::SolidBrush> make_brush(const json11::Json& color)
{
    if (!color.is_string())
        return nullptr;
    const auto argb = parse_color(color.string_value());
    if (!argb)
        return nullptr;
    return std::make_shared<Gdiplus::SolidBrush>(Gdiplus::Color(*argb));
}

win_ui_rect::win_ui_rect(HWND wnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj)
    : win_ui_elem(wnd, sheet, obj), brush(make_brush(obj["color"]))
{
}

void win_ui_rect::draw(Gdiplus::Graphics& g)
{
    if (brush && !layout.bounds().empty())
        g.FillRectangle(brush.get(), layout.x, layout.y, layout.w, layout.h);
}

}  // namespace ui
