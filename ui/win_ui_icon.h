#pragma once
// A picture file named by the skin, relative to the executable's folder.

#include "ui/win_ui_elem.h"

namespace ui {

class win_ui_icon : public win_ui_elem {
public:
    win_ui_icon(HWND hwnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj);
    ~win_ui_icon() override = default;
    void draw(Gdiplus::Graphics& g) override;

    std::shared_ptr<Gdiplus::Bitmap> bitmap;  // null when the file is missing or refused
};

}  // namespace ui
