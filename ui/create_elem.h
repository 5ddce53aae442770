#pragma once
// The element factory: the kind named by "type", a plain element otherwise.

#include <windows.h>

#include <memory>

#include "foundation/json11.h"

namespace ui {

class sprites;
class win_ui_elem;

// The caller owns the result: wrap it in a std::unique_ptr at once.
win_ui_elem* create_elem(HWND hwnd, const std::shared_ptr<sprites>& sheet, const json11::Json& obj);

}  // namespace ui
