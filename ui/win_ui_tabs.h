#pragma once
// A strip of tabs made from a button template, spread evenly over the strip.

#include "ui/win_ui_rect.h"

namespace ui {

class win_ui_tabs : public win_ui_rect {
public:
    win_ui_tabs(HWND hwnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj);
    ~win_ui_tabs() override = default;
    void update_layout(const rect& parent) override;
    void on_posted() override;

    // A new tab from the template, with user_data beside it in tab_data.
    win_ui_elem* add_tab(void* user_data);
    // Selects tab i (-1: none); raises tab_changed when the selection changes.
    void select(int index);

    std::vector<void*> tab_data;  // parallel to children()
    json11::Json tab_template;
    int selected = -1;
};

}  // namespace ui
