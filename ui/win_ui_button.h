#pragma once
// A push button (type 0) or toggle (type 1) with normal, pressed and hot looks.

#include <array>

#include "ui/win_ui_elem.h"

namespace ui {

struct button_state {
    std::string sprite_name;
    elem_layout layout;
    std::vector<win_ui_elem*>* children = nullptr;
};

class win_ui_button : public win_ui_elem {
public:
    enum { normal = 0, pressed = 1, hot = 2 };

    win_ui_button(HWND hwnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj);
    ~win_ui_button() override;
    void update_layout(const rect& parent) override;
    void draw(Gdiplus::Graphics& g) override;
    void on_mouse(int code, int x, int y, bool* handled) override;
    std::vector<win_ui_elem*>& children() override;

    // Switches look and rectangle when s differs from the current state.
    void set_state(int s);
    // A selected button keeps the pressed look whatever the mouse does (a tab
    // strip marks its selected tab so).
    void set_selected(bool on);
    bool selected() const { return selected_; }

    // Ends the press in progress, whichever button began it, and gives the
    // mouse back. The window manager calls it after every release.
    static void end_press(HWND hwnd);

    int state = normal;
    std::array<button_state, 3> states;
    std::vector<win_ui_elem*> hot_children;
    std::vector<win_ui_elem*> pressed_children;
    int button_type = 0;

private:
    void change_state(int s);
    void begin_press();

    bool selected_ = false;
    // The button that the left button went down on; a click needs the release
    // on the same one.
    static win_ui_button* press_owner_;
};

}  // namespace ui
