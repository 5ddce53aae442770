#pragma once
// A progress bar: a background and a bar as wide as pos / total of its own
// rectangle.

#include <cstdint>

#include "ui/win_ui_elem.h"

namespace ui {

class win_ui_progress : public win_ui_elem {
public:
    win_ui_progress(HWND hwnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj);
    ~win_ui_progress() override = default;
    void calc_rect(const rect& parent) override;
    void draw(Gdiplus::Graphics& g) override;

    // Written by owners, then invalidate. A total of 0 or less draws an empty
    // bar; pos is drawn clamped to [0, total].
    int64_t pos = 0;
    int64_t total = 1;

    std::string bg_sprite;
    std::shared_ptr<Gdiplus::SolidBrush> bg_brush;
    elem_layout bar_layout;  // laid out against the element's parent, like the element
    std::string bar_sprite;
    std::shared_ptr<Gdiplus::SolidBrush> bar_brush;
};

// Width of the filled part of a bar `width` wide.
int progress_fill(int width, int64_t pos, int64_t total);

}  // namespace ui
