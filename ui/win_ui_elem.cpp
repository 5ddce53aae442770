/*
 * Implements the base element. It builds children from the "elems" JSON array through create_elem
 * and owns them in owned_, while children_ and named_ hold plain pointers. Layout, paint, hit
 * testing and mouse routing recurse through the tree. A process-wide set of live elements lets
 * posted messages and mouse handlers check that a pointer still refers to an existing element.
 * Input visits children back to front, so the child drawn last gets the mouse first.
 */
#include "ui/win_ui_elem.h"

#include <algorithm>
#include <unordered_set>

#include "ui/create_elem.h"

namespace ui {

namespace {

// As a function-local static, the set exists before the first element registers.
std::unordered_set<const win_ui_elem*>& live_elems()
{
    static std::unordered_set<const win_ui_elem*> set;
    return set;
}

}  // namespace

win_ui_elem::win_ui_elem(HWND wnd, const std::shared_ptr<ui::sprites>& sheet, const json11::Json& obj)
    : hwnd(wnd), sprites(sheet)
{
    // The destructor erases what is inserted here, and is_live depends on that pairing.
    live_elems().insert(this);
    const json11::Json& hit = obj["nc-hit"];
    if (hit.is_number())
        nc_hit = hit.int_value();
    // Without a "rect" object, every described value stays unset and the rectangle stays at 0.
    if (obj["rect"].is_object())
        layout = parse_rect(obj["rect"]);
    create_children(obj["elems"], children_, named_);
}

win_ui_elem::~win_ui_elem()
{
    live_elems().erase(this);
}

bool win_ui_elem::is_live(const win_ui_elem* p)
{
    return p && live_elems().count(p) != 0;
}

void win_ui_elem::create_children(const json11::Json& elems, std::vector<win_ui_elem*>& into,
                                  std::map<std::string, win_ui_elem*>& names)
{
    for (const json11::Json& item : elems.array_items()) {
        // adopt takes ownership, so the child lives as long as this element, whichever list it is
        // put in.
        win_ui_elem* e = adopt(std::unique_ptr<win_ui_elem>(create_elem(hwnd, sprites, item)));
        const std::string& id = item["id"].string_value();
        // emplace keeps the first element with a given id; later duplicates are listed in into but
        // not indexed.
        if (!id.empty())
            names.emplace(id, e);
        into.push_back(e);
    }
}

win_ui_elem* win_ui_elem::adopt(std::unique_ptr<win_ui_elem> e)
{
    return e ? owned_.emplace_back(std::move(e)).get() : nullptr;
}

std::unique_ptr<win_ui_elem> win_ui_elem::release(const win_ui_elem* e)
{
    // This is a linear search, and erasing keeps the order of the remaining owned elements.
    auto it = std::find_if(owned_.begin(), owned_.end(), [e](const auto& p) { return p.get() == e; });
    if (it == owned_.end())
        return nullptr;
    std::unique_ptr<win_ui_elem> out = std::move(*it);
    owned_.erase(it);
    return out;
}

void win_ui_elem::update_layout(const rect& parent)
{
    // A hidden element and its subtree keep their last computed rectangles.
    if (!visible)
        return;
    calc_rect(parent);
    const rect own = layout.bounds();
    for (win_ui_elem* c : children())
        c->update_layout(own);
}

void win_ui_elem::paint(Gdiplus::Graphics& g, clip_stack& clips)
{
    if (!visible)
        return;
    draw(g);
    // Children are clipped to this element's rectangle; this element's own draw runs before the
    // clip is pushed.
    clips.push(g, layout.bounds());
    for (win_ui_elem* c : children())
        c->paint(g, clips);
    clips.pop(g);
}

void win_ui_elem::add_listener(int event, listener fn)
{
    if (fn)
        listeners.emplace(event, std::move(fn));
}

int win_ui_elem::hit_test(int x, int y)
{
    if (!visible)
        return 0;
    auto& list = children();
    // The last child is tried first, matching paint order in which later children lie on top; the
    // first positive code wins.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const int code = (*it)->hit_test(x, y);
        if (code > 0)
            return code;
    }
    // A child code of 0 or below falls through to this element's own nc_hit.
    if (nc_hit != 0 && layout.bounds().contains(x, y))
        return nc_hit;
    return 0;
}

void win_ui_elem::on_mouse_event(int code, int x, int y, bool* handled)
{
    if (!visible)
        return;
    // A handler may change the list (a tab strip selecting, a tab closing);
    // walk a copy and skip what was deleted meanwhile.
    const std::vector<win_ui_elem*> list = children();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!is_live(*it))
            continue;
        (*it)->on_mouse_event(code, x, y, handled);
        if (*handled)
            return;
    }
    // This element sees the code only when no child marked it handled.
    on_mouse(code, x, y, handled);
}

void win_ui_elem::on_posted() {}

void win_ui_elem::calc_rect(const rect& parent)
{
    calc_layout(parent, layout);
}

void win_ui_elem::draw(Gdiplus::Graphics&) {}

void win_ui_elem::on_mouse(int, int, int, bool*) {}

void win_ui_elem::invalidate()
{
    if (!hwnd)
        return;  // InvalidateRect(NULL) would repaint every window
    // Right and bottom are summed in 64 bits before narrowing to LONG.
    const RECT r{layout.x, layout.y, static_cast<LONG>(static_cast<int64_t>(layout.x) + layout.w),
                 static_cast<LONG>(static_cast<int64_t>(layout.y) + layout.h)};
    InvalidateRect(hwnd, &r, FALSE);
}

void win_ui_elem::post_update()
{
    // The element travels in lParam, and the receiver can test it with is_live before calling
    // on_posted.
    if (hwnd)
        PostMessageW(hwnd, WM_ELEM_UPDATE, 0, reinterpret_cast<LPARAM>(this));
}

std::vector<win_ui_elem*>& win_ui_elem::children()
{
    return children_;
}

std::map<std::string, win_ui_elem*>& win_ui_elem::named_elems()
{
    return named_;
}

win_ui_elem* win_ui_elem::find(const std::string& id)
{
    auto& names = named_elems();
    auto it = names.find(id);
    return it == names.end() ? nullptr : it->second;
}

void win_ui_elem::raise(int event)
{
    auto it = listeners.find(event);
    // Each code holds at most one handler, because add_listener's emplace keeps the first.
    if (it != listeners.end() && it->second)
        it->second(this);
}

}  // namespace ui
