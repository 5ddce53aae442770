/*
 * Shows a bitmap scaled into the element's rectangle with bicubic filtering. The bitmap comes
 * either from raw 32-bit ARGB pixels copied by set_pixels or from a shared GDI+ bitmap given to
 * set_bitmap. Both setters repaint the element's area.
 */
#include "ui/win_ui_image.h"

#include <cstring>

namespace ui {

win_ui_image::win_ui_image(HWND wnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj)
    : win_ui_elem(wnd, sheet, obj)
{
}

bool win_ui_image::set_pixels(int width, int height, int stride, const void* pixels)
{
    // Sides above max_side are refused, which also bounds stride times height.
    if (!pixels || width <= 0 || height <= 0 || width > max_side || height > max_side)
        return false;
    const size_t row = static_cast<size_t>(width) * 4;
    // The stride must cover a full row of 4-byte pixels and be a multiple of 4; for example, a
    // width of 10 needs a stride of at least 40.
    if (stride <= 0 || static_cast<size_t>(stride) < row || stride % 4 != 0 || stride > 4 * max_side)
        return false;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    auto buffer = std::make_shared<std::vector<BYTE>>(bytes);
    std::memcpy(buffer->data(), pixels, bytes);
    ensure_gdiplus();
    auto bmp = std::make_unique<Gdiplus::Bitmap>(width, height, stride, PixelFormat32bppARGB, buffer->data());
    if (bmp->GetLastStatus() != Gdiplus::Ok)
        return false;
    // The bitmap reads the buffer as long as it lives.
    bitmap = std::shared_ptr<Gdiplus::Bitmap>(bmp.release(), [buffer](Gdiplus::Bitmap* b) { delete b; });
    invalidate();
    return true;
}

void win_ui_image::set_bitmap(std::shared_ptr<Gdiplus::Bitmap> bmp)
{
    bitmap = std::move(bmp);
    invalidate();
}

void win_ui_image::draw(Gdiplus::Graphics& g)
{
    if (!bitmap || layout.bounds().empty())
        return;
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    g.DrawImage(bitmap.get(),
                Gdiplus::RectF(static_cast<Gdiplus::REAL>(layout.x), static_cast<Gdiplus::REAL>(layout.y),
                               static_cast<Gdiplus::REAL>(layout.w), static_cast<Gdiplus::REAL>(layout.h)));
    // The mode is reset so that later drawing with the same Graphics keeps the default
    // interpolation.
    g.SetInterpolationMode(Gdiplus::InterpolationModeDefault);
}

}  // namespace ui
