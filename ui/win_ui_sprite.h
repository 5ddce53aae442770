#pragma once
// A nine-slice picture from the window's sprite sheet.

#include "ui/win_ui_elem.h"

namespace ui {

class win_ui_sprite : public win_ui_elem {
public:
    win_ui_sprite(HWND hwnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj);
    ~win_ui_sprite() override = default;
    void draw(Gdiplus::Graphics& g) override;

    std::string sprite_name;
    bool draw_center = true;
};

}  // namespace ui
