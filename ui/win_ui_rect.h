#pragma once
// A rectangle filled with one colour.

#include "ui/win_ui_elem.h"

namespace ui {

class win_ui_rect : public win_ui_elem {
public:
    win_ui_rect(HWND hwnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj);
    ~win_ui_rect() override = default;
    void draw(Gdiplus::Graphics& g) override;

    std::shared_ptr<Gdiplus::SolidBrush> brush;  // none: nothing drawn
};

// A brush of a "#AARRGGBB" JSON string; null for anything else.
std::shared_ptr<Gdiplus::SolidBrush> make_brush(const json11::Json& color);

}  // namespace ui
