/*
 * Wraps the GdiplusStartup and GdiplusShutdown pair and starts GDI+ once for the process. It also
 * loads image files into private premultiplied 32-bit copies.
 */
#include "ui/gdiplus_session.h"

namespace ui {

gdiplus_session::gdiplus_session()
{
    Gdiplus::GdiplusStartupInput input;
    // A token of 0 marks a failed start, so ok() reports false and the destructor skips the
    // shutdown.
    if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok)
        token_ = 0;
}

gdiplus_session::~gdiplus_session()
{
    if (token_)
        Gdiplus::GdiplusShutdown(token_);
}

void ensure_gdiplus()
{
    // Deliberately leaked, see the header.
    static gdiplus_session* const session = new gdiplus_session;
    (void)session;
}

std::shared_ptr<Gdiplus::Bitmap> load_bitmap_file(const std::filesystem::path& file)
{
    ensure_gdiplus();
    Gdiplus::Bitmap source(file.c_str());
    if (source.GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    const int w = static_cast<int>(source.GetWidth());
    const int h = static_cast<int>(source.GetHeight());
    if (w <= 0 || h <= 0)
        return nullptr;
    auto copy = std::make_shared<Gdiplus::Bitmap>(w, h, PixelFormat32bppPARGB);
    if (copy->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    Gdiplus::Graphics g(copy.get());
    // Source-copy writes the pixels with their alpha into the blank bitmap instead of blending
    // them. The source bitmap is destroyed on return, which lets go of the file.
    g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    if (g.DrawImage(&source, Gdiplus::Rect(0, 0, w, h), 0, 0, w, h, Gdiplus::UnitPixel) != Gdiplus::Ok)
        return nullptr;
    return copy;
}

}  // namespace ui
