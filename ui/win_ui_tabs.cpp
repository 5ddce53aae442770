/*
 * A strip of tab buttons built from the tab template. add_tab creates and adopts a tab, and the
 * tab's pressed listener calls select with its current index. on_posted spreads the tabs over
 * equal slots, and update_layout lays out the strip and then its tabs at once.
 */
#include "ui/win_ui_tabs.h"

#include <algorithm>

#include "ui/create_elem.h"
#include "ui/win_ui_button.h"

namespace ui {

namespace {

win_ui_button* as_button(std::vector<win_ui_elem*>& list, int i)
{
    // An out-of-range index, including -1 for no selection, or a tab that is not a button gives
    // null, so select only restyles buttons.
    if (i < 0 || i >= static_cast<int>(list.size()))
        return nullptr;
    return dynamic_cast<win_ui_button*>(list[static_cast<size_t>(i)]);
}

}  // namespace

win_ui_tabs::win_ui_tabs(HWND wnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj)
    : win_ui_rect(wnd, sheet, obj), tab_template(obj["tab"])
{
}

win_ui_elem* win_ui_tabs::add_tab(void* data)
{
    win_ui_elem* tab = adopt(std::unique_ptr<win_ui_elem>(create_elem(hwnd, sprites, tab_template)));
    children().push_back(tab);
    tab_data.push_back(data);
    // The tab owns the listener and this strip owns the tab.
    tab->add_listener(elem_event::pressed, [this, tab](win_ui_elem*) {
        auto& list = children();
        auto it = std::find(list.begin(), list.end(), tab);
        // The index is looked up at press time rather than captured when the tab is added.
        select(it == list.end() ? -1 : static_cast<int>(it - list.begin()));
    });
    post_update();
    return tab;
}

void win_ui_tabs::select(int index)
{
    auto& list = children();
    if (index == selected) {
        // A press on the selected tab (a toggle flips, a push turns hot on
        // release) must not take its selected look away.
        if (auto* b = as_button(list, index))
            b->set_selected(true);
        return;
    }
    if (auto* b = as_button(list, selected))
        b->set_selected(false);
    selected = index;
    if (auto* b = as_button(list, index))
        b->set_selected(true);
    post_update();
    raise(elem_event::tab_changed);
}

void win_ui_tabs::on_posted()
{
    auto& list = children();
    if (list.empty())
        return;
    // Each slot is layout.w / count wide, and the next tab starts where the previous tab's own
    // laid-out width ends. Example: 302 wide over 3 tabs gives slots of 100 at x, x+100 and x+200,
    // leaving 2 pixels.
    const int slot = layout.w / static_cast<int>(list.size());
    int64_t left = layout.x;
    for (win_ui_elem* tab : list) {
        tab->update_layout({static_cast<int>(left), layout.y, slot, layout.h});
        left += tab->layout.w;
    }
    invalidate();
}

void win_ui_tabs::update_layout(const rect& parent)
{
    calc_rect(parent);
    on_posted();
}

}  // namespace ui
