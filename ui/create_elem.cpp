/*
 * Picks the element class from the description's "type" string and gives each kind the same
 * window, sprite sheet and description. A missing, non-string or unknown type reads as an empty or
 * unmatched string, so it yields a plain win_ui_elem.
 */
#include "ui/create_elem.h"

#include "ui/win_ui_button.h"
#include "ui/win_ui_elem.h"
#include "ui/win_ui_icon.h"
#include "ui/win_ui_image.h"
#include "ui/win_ui_progress.h"
#include "ui/win_ui_rect.h"
#include "ui/win_ui_sprite.h"
#include "ui/win_ui_tabs.h"
#include "ui/win_ui_text.h"

namespace ui {

win_ui_elem* create_elem(HWND hwnd, const std::shared_ptr<sprites>& sheet, const json11::Json& obj)
{
    const std::string& type = obj["type"].string_value();
    if (type == "sprite")
        return new win_ui_sprite(hwnd, sheet, obj);
    if (type == "text")
        return new win_ui_text(hwnd, sheet, obj);
    if (type == "progress")
        return new win_ui_progress(hwnd, sheet, obj);
    if (type == "icon")
        return new win_ui_icon(hwnd, sheet, obj);
    if (type == "button")
        return new win_ui_button(hwnd, sheet, obj);
    if (type == "rect")
        return new win_ui_rect(hwnd, sheet, obj);
    if (type == "tabs")
        return new win_ui_tabs(hwnd, sheet, obj);
    if (type == "image")
        return new win_ui_image(hwnd, sheet, obj);
    return new win_ui_elem(hwnd, sheet, obj);
}

}  // namespace ui
