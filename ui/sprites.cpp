#include "ui/sprites.h"

#include "foundation/file_bytes.h"
#include "ui/nine_slice.h"

namespace ui {

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& base, const wchar_t* suffix)
{
    auto p = base;
    p += suffix;
    return p;
}

}  // namespace

sprites::sprites(const std::filesystem::path& base)
{
    bitmap = load_bitmap_file(with_suffix(base, L".png"));
    std::string text;
    if (utils::read_file_bytes(with_suffix(base, L".json"), text)) {
        std::string err;
        atlas = json11::Json::parse(text, err);
    }
}

void sprites::draw(Gdiplus::Graphics& g, const std::string& name, const rect& dst, bool draw_center) const
{
    if (dst.empty() || name.empty() || !bitmap)
        return;
    const json11::Json& entry = atlas[name];
    if (!entry.is_object())
        return;
    const json11::Json& border = entry["border"];
    const auto cols = nine_slice_spans(entry["x"].int_value(), entry["w"].int_value(),
                                       border["l"].int_value(), border["r"].int_value(), dst.x, dst.w);
    const auto rows = nine_slice_spans(entry["y"].int_value(), entry["h"].int_value(),
                                       border["t"].int_value(), border["b"].int_value(), dst.y, dst.h);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (i == 1 && j == 1 && !draw_center)
                continue;
            const int sw = cols.src[j + 1] - cols.src[j], sh = rows.src[i + 1] - rows.src[i];
            const int dw = cols.dst[j + 1] - cols.dst[j], dh = rows.dst[i + 1] - rows.dst[i];
            // A size of 0 or less is empty: GDI+ would mirror a negative one.
            if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
                continue;
            // A texture fill covers exactly the destination cell, and the
            // mirrored wrap keeps the samples at its edges inside the source
            // cell. (A stretched DrawImage may leave the first column empty
            // or pull in the neighbouring entry.)
            Gdiplus::TextureBrush cell(bitmap.get(), Gdiplus::WrapModeTileFlipXY, cols.src[j], rows.src[i],
                                       sw, sh);
            const Gdiplus::Matrix to_dst(static_cast<Gdiplus::REAL>(dw) / static_cast<Gdiplus::REAL>(sw), 0,
                                         0, static_cast<Gdiplus::REAL>(dh) / static_cast<Gdiplus::REAL>(sh),
                                         static_cast<Gdiplus::REAL>(cols.dst[j]),
                                         static_cast<Gdiplus::REAL>(rows.dst[i]));
            cell.SetTransform(&to_dst);
            g.FillRectangle(&cell, cols.dst[j], rows.dst[i], dw, dh);
        }
    }
}

}  // namespace ui
