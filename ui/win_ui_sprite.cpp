/*
 * Draws its named sprite over its laid-out bounds through the shared sheet, with or without the
 * centre.
 */
#include "ui/win_ui_sprite.h"

namespace ui {

win_ui_sprite::win_ui_sprite(HWND wnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj)
    : win_ui_elem(wnd, sheet, obj), sprite_name(obj["sprite"].string_value())
{
    const json11::Json& skip = obj["skip-center"];
    // Only an explicit true skip-center turns the centre off; a missing or non-bool value keeps
    // it.
    draw_center = !(skip.is_bool() && skip.bool_value());
}

void win_ui_sprite::draw(Gdiplus::Graphics& g)
{
    if (sprites)
        sprites->draw(g, sprite_name, layout.bounds(), draw_center);
}

}  // namespace ui
