/*
 * At construction, loads an image file named by "icon", resolved against the executable's folder,
 * and draws it stretched to the element's rectangle. Absolute paths or paths that leave that
 * folder load nothing.
 */
#include "ui/win_ui_icon.h"

#include "foundation/win_utils.h"
#include "ui/skin_values.h"

namespace ui {

win_ui_icon::win_ui_icon(HWND wnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj)
    : win_ui_elem(wnd, sheet, obj)
{
    const std::filesystem::path exe_dir = std::filesystem::path(utils::get_module_path()).parent_path();
    if (const auto file = resolve_skin_path(exe_dir, obj["icon"].string_value()))
        bitmap = load_bitmap_file(*file);
}

void win_ui_icon::draw(Gdiplus::Graphics& g)
{
    if (bitmap && !layout.bounds().empty())
        g.DrawImage(bitmap.get(), Gdiplus::Rect(layout.x, layout.y, layout.w, layout.h));
}

}  // namespace ui
