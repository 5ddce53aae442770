#pragma once
// A bitmap set by the owner (a page icon), stretched over the rectangle.

#include "ui/win_ui_elem.h"

namespace ui {

class win_ui_image : public win_ui_elem {
public:
    // Largest accepted side of a pixel buffer.
    static constexpr int max_side = 4096;

    win_ui_image(HWND hwnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj);
    ~win_ui_image() override = default;
    void draw(Gdiplus::Graphics& g) override;

    // Copies height rows of stride bytes (32-bit ARGB) into a bitmap of its
    // own. Refuses (false, nothing changed) sizes that are not positive, a
    // stride that cannot hold a row (or is not a multiple of 4), sides or a
    // stride above max_side pixels, or no pixels.
    bool set_pixels(int width, int height, int stride, const void* pixels);
    void set_bitmap(std::shared_ptr<Gdiplus::Bitmap> bmp);

    // For a bitmap made by set_pixels, its deleter also frees the copied pixels.
    std::shared_ptr<Gdiplus::Bitmap> bitmap;
};

}  // namespace ui
