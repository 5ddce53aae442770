/*
 * Draws text in its laid-out box with a font, a brush and a string format built once from the
 * element's JSON. make_font takes the first usable font from the requested family, then families
 * with CJK glyphs, then the generic sans-serif family, then common fallbacks.
 */
#include "ui/win_ui_text.h"

#include "foundation/str_util.h"
#include "ui/skin_values.h"
#include "ui/win_ui_rect.h"

namespace ui {

namespace {

// A font is accepted only when both the family and the font report Ok and available. Any failure
// gives null, so the caller tries the next candidate.
std::shared_ptr<Gdiplus::Font> font_of(const Gdiplus::FontFamily* family, float em_size)
{
    if (!family || family->GetLastStatus() != Gdiplus::Ok || !family->IsAvailable())
        return nullptr;
    auto font =
        std::make_shared<Gdiplus::Font>(family, em_size, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    if (font->GetLastStatus() != Gdiplus::Ok || !font->IsAvailable())
        return nullptr;
    return font;
}

std::shared_ptr<Gdiplus::Font> font_named(const wchar_t* name, float em_size)
{
    const Gdiplus::FontFamily family(name);
    return font_of(&family, em_size);
}

}  // namespace

std::shared_ptr<Gdiplus::Font> make_font(const std::wstring& family, float em_size)
{
    if (!family.empty()) {
        if (auto font = font_named(family.c_str(), em_size))
            return font;
    }
    // Status texts are Chinese: families with CJK glyphs first (Windows',
    // then the one Linux desktops and Wine commonly have), then whatever
    // sans-serif family there is. GenericSansSerif may be null where
    // "Microsoft Sans Serif" and its substitutes are missing (Wine).
    for (const wchar_t* name : {L"Microsoft YaHei", L"SimSun", L"WenQuanYi Micro Hei"}) {
        if (auto font = font_named(name, em_size))
            return font;
    }
    if (auto font = font_of(Gdiplus::FontFamily::GenericSansSerif(), em_size))
        return font;
    for (const wchar_t* name : {L"Tahoma", L"Arial", L"DejaVu Sans"}) {
        if (auto font = font_named(name, em_size))
            return font;
    }
    return nullptr;
}

win_ui_text::win_ui_text(HWND wnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj)
    : win_ui_elem(wnd, sheet, obj)
{
    ensure_gdiplus();
    const json11::Json& f = obj["font"];
    // The font size is in points and read as a whole number; a missing size gives 0.
    font = make_font(str_util::to_wide(f["name"].string_value()), static_cast<float>(f["size"].int_value()));
    brush = make_brush(obj["color"]);
    // Text is drawn only when the brush is set, and this line guarantees it always is.
    if (!brush)  // no usable colour: plain black rather than invisible text
        brush = std::make_shared<Gdiplus::SolidBrush>(Gdiplus::Color(0xFF000000));
    // Uses flags 0 and a neutral language. The values from parse_align are cast straight to
    // StringAlignment, so they must follow its numbering.
    format = std::make_unique<Gdiplus::StringFormat>(0, LANG_NEUTRAL);
    const text_align a = parse_align(obj["align"].string_value());
    format->SetAlignment(static_cast<Gdiplus::StringAlignment>(a.horizontal));
    format->SetLineAlignment(static_cast<Gdiplus::StringAlignment>(a.vertical));
}

win_ui_text::~win_ui_text() = default;

void win_ui_text::draw(Gdiplus::Graphics& g)
{
    // Nothing is drawn without text, with an empty box, or without a working font.
    if (text.empty() || layout.bounds().empty() || !font || font->GetLastStatus() != Gdiplus::Ok)
        return;
    const Gdiplus::RectF box(static_cast<Gdiplus::REAL>(layout.x), static_cast<Gdiplus::REAL>(layout.y),
                             static_cast<Gdiplus::REAL>(layout.w), static_cast<Gdiplus::REAL>(layout.h));
    // The box bounds the text and places it according to the format's alignment.
    g.DrawString(text.c_str(), static_cast<INT>(text.size()), font.get(), box, format.get(), brush.get());
}

}  // namespace ui
