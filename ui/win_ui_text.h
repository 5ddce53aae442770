#pragma once
// A line (or wrapped block) of text; owners set `text` and call invalidate.

#include "ui/win_ui_elem.h"

namespace ui {

class win_ui_text : public win_ui_elem {
public:
    win_ui_text(HWND hwnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj);
    ~win_ui_text() override;
    void draw(Gdiplus::Graphics& g) override;

    std::shared_ptr<Gdiplus::Font> font;
    std::shared_ptr<Gdiplus::SolidBrush> brush;
    std::unique_ptr<Gdiplus::StringFormat> format;
    std::wstring text;
};

// A regular font of the named family, or, when GDI+ does not know that name,
// of a family with Chinese glyphs or a sans-serif one (GDI+ itself does not
// substitute); null when there is none at all.
std::shared_ptr<Gdiplus::Font> make_font(const std::wstring& family, float em_size);

}  // namespace ui
