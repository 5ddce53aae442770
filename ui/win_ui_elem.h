#pragma once
// Base of every skin element, and a plain container in its own right.

#include "ui/gdiplus_session.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json11.h"
#include "ui/clip_stack.h"
#include "ui/layout.h"
#include "ui/sprites.h"

namespace ui {

// Asks the window's manager to run an element's on_posted; lParam is the
// element. A private number above the WM_APP range, shared with the other
// private messages of the program (0x10402, 0x10403).
constexpr UINT WM_ELEM_UPDATE = 0x10401;

// Codes given to on_mouse_event and on_mouse.
namespace mouse_code {
enum : int {
    move = 1,
    drag = 2,  // move with the left button down
    down = 3,
    up = 4,
    leave = 5,
    nc_dblclk = 6,
};
}

// Codes of add_listener.
namespace elem_event {
enum : int {
    pressed = 0,
    clicked = 1,
    tab_changed = 2,
};
}

class win_ui_elem {
public:
    using listener = std::function<void(win_ui_elem*)>;

    win_ui_elem(HWND hwnd, const std::shared_ptr<ui::sprites>& sprites, const json11::Json& obj);
    virtual ~win_ui_elem();
    win_ui_elem(const win_ui_elem&) = delete;
    win_ui_elem& operator=(const win_ui_elem&) = delete;

    virtual void update_layout(const rect& parent);
    virtual void paint(Gdiplus::Graphics& g, clip_stack& clips);
    // The first handler of a code stays; empty handlers are ignored.
    virtual void add_listener(int event, listener fn);
    virtual int hit_test(int x, int y);
    virtual void on_mouse_event(int code, int x, int y, bool* handled);
    virtual void on_posted();
    virtual void calc_rect(const rect& parent);
    virtual void draw(Gdiplus::Graphics& g);
    virtual void on_mouse(int code, int x, int y, bool* handled);
    virtual void invalidate();
    virtual void post_update();
    virtual std::vector<win_ui_elem*>& children();
    virtual std::map<std::string, win_ui_elem*>& named_elems();

    // A direct child by its "id"; null when absent.
    win_ui_elem* find(const std::string& id);

    // Builds the elements of a JSON array into `into` and indexes their ids
    // in `names` (the first element with an id keeps it). This element owns
    // them, whichever list they go to.
    void create_children(const json11::Json& elems, std::vector<win_ui_elem*>& into,
                         std::map<std::string, win_ui_elem*>& names);

    // This element owns e from now on and frees it with itself; returns e.
    // Listing it in a child list is up to the caller.
    win_ui_elem* adopt(std::unique_ptr<win_ui_elem> e);
    // Hands back an element that this one owns (null when it owns no such
    // element); the caller takes it out of the child lists.
    std::unique_ptr<win_ui_elem> release(const win_ui_elem* e);

    // Calls the handler stored under the code, if any.
    void raise(int event);

    // Whether p is an element that has not been destroyed (UI thread), so a
    // posted pointer can be checked before it is used.
    static bool is_live(const win_ui_elem* p);

    HWND hwnd;
    std::shared_ptr<ui::sprites> sprites;
    std::map<int, listener> listeners;
    elem_layout layout;
    int nc_hit = 0;
    bool visible = true;
    void* user_data = nullptr;

protected:
    // The lists and the index never own: owned_ does.
    std::vector<win_ui_elem*> children_;
    std::map<std::string, win_ui_elem*> named_;

private:
    // Every element this one made or adopted, in that order.
    std::vector<std::unique_ptr<win_ui_elem>> owned_;
};

}  // namespace ui
