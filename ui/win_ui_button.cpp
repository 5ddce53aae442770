/*
 * Implements a skin button with three looks (normal, pressed, hot), each with its own sprite,
 * rectangle and child list. Mouse codes routed from the element tree lead to set_state, which
 * copies the chosen state's rectangle into layout and repaints. The static press_owner_ remembers
 * which button a press began on, so a click is raised only when the release lands on that same
 * button. Mouse capture is taken on down and given back on release through end_press.
 */
#include "ui/win_ui_button.h"

namespace ui {

// All buttons share this pointer. The destructor clears it, so it does not keep pointing at a
// destroyed button.
win_ui_button* win_ui_button::press_owner_ = nullptr;

win_ui_button::win_ui_button(HWND wnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj)
    : win_ui_elem(wnd, sheet, obj)
{
    const json11::Json& type = obj["button_type"];
    if (type.is_number())
        button_type = type.int_value();

    // Pressed and hot reuse the normal rectangle when their key is missing or is not an object.
    auto state_layout = [&](const char* key) {
        const json11::Json& r = obj[key];
        return r.is_object() ? parse_rect(r) : layout;
    };
    // The normal state points at children_, which the base constructor already filled from
    // "elems".
    states[normal] = {obj["sprite"].string_value(), layout, &children_};
    states[pressed] = {obj["sprite-press"].string_value(), state_layout("rect-press"), &pressed_children};
    states[hot] = {obj["sprite-hot"].string_value(), state_layout("rect-hot"), &hot_children};

    // Hot and pressed children are indexed in the same named_ map as the normal ones.
    if (obj["elems-hot"].is_array())
        create_children(obj["elems-hot"], hot_children, named_);
    if (obj["elems-press"].is_array())
        create_children(obj["elems-press"], pressed_children, named_);
}

win_ui_button::~win_ui_button()
{
    if (press_owner_ == this)
        press_owner_ = nullptr;
}

void win_ui_button::update_layout(const rect& parent)
{
    calc_rect(parent);
    // All three states are resolved, not only the current one, so a later state switch only copies
    // a ready rectangle.
    for (button_state& s : states) {
        calc_layout(parent, s.layout);
        const rect own = s.layout.bounds();
        for (win_ui_elem* c : *s.children)
            c->update_layout(own);
    }
}

void win_ui_button::draw(Gdiplus::Graphics& g)
{
    if (sprites)
        sprites->draw(g, states[state].sprite_name, layout.bounds(), true);
}

std::vector<win_ui_elem*>& win_ui_button::children()
{
    auto* list = states[state].children;
    // A state with no children of its own shows the normal children.
    return list && !list->empty() ? *list : children_;
}

void win_ui_button::set_state(int s)
{
    // Out-of-range or unchanged states are ignored, which avoids a needless repaint.
    if (s < 0 || s >= static_cast<int>(states.size()) || s == state)
        return;
    state = s;
    layout = states[s].layout;
    invalidate();
}

void win_ui_button::set_selected(bool on)
{
    selected_ = on;
    set_state(on ? pressed : normal);
}

void win_ui_button::change_state(int s)
{
    // A selected button is forced to pressed, so neither hovering nor releasing can drop its look.
    set_state(selected_ ? pressed : s);
}

void win_ui_button::begin_press()
{
    press_owner_ = this;
    // Keep receiving the mouse when it leaves the window before the release.
    if (hwnd)
        SetCapture(hwnd);
}

void win_ui_button::end_press(HWND wnd)
{
    press_owner_ = nullptr;
    if (wnd && GetCapture() == wnd)
        ReleaseCapture();
}

void win_ui_button::on_mouse(int code, int x, int y, bool* handled)
{
    if (!visible || *handled)
        return;
    const bool inside = layout.bounds().contains(x, y);
    // A release outside the button still ends this button's press, but raises no click. A push
    // button falls back to normal, while a toggle only loses its hot look.
    if (!inside || code == mouse_code::leave) {
        if (code == mouse_code::up && press_owner_ == this)
            end_press(hwnd);
        if (button_type == 0 || state == hot)
            change_state(normal);
        return;
    }
    switch (code) {
        case mouse_code::move:
            if (state == normal)
                change_state(hot);
            break;
        case mouse_code::drag:
            *handled = true;
            // Dragging back over the button that owns the press restores the pressed look.
            if (button_type == 0 && press_owner_ == this)
                change_state(pressed);
            break;
        case mouse_code::down:
        case mouse_code::nc_dblclk:
            *handled = true;
            // A toggle flips between pressed and normal on each down; a push button just shows
            // pressed.
            if (button_type == 1)
                change_state(state == pressed ? normal : pressed);
            else
                change_state(pressed);
            begin_press();
            raise(elem_event::pressed);
            break;
        case mouse_code::up: {
            *handled = true;
            // The owner is read before end_press clears it.
            const bool began_here = press_owner_ == this;
            end_press(hwnd);
            // A toggle keeps its state on release and raises no click.
            if (button_type == 0) {
                change_state(hot);
                if (began_here)
                    raise(elem_event::clicked);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace ui
