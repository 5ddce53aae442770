/*
 * Exercises the element tree built from JSON. It covers how create_elem picks a class from "type",
 * the common fields each element parses, layout and hit-test recursion, mouse dispatch order,
 * listeners, the live registry and ownership on destruction. It then drives the button state
 * machine from a table of mouse-code steps and checks the tab strip built on those buttons. The
 * make helper gives each test a tree it owns outright. The probe and counted subclasses record
 * dispatch order and destructor calls into containers the test holds.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "ui/create_elem.h"
#include "ui/win_ui_button.h"
#include "ui/win_ui_icon.h"
#include "ui/win_ui_image.h"
#include "ui/win_ui_progress.h"
#include "ui/win_ui_rect.h"
#include "ui/win_ui_sprite.h"
#include "ui/win_ui_tabs.h"
#include "ui/win_ui_text.h"
#include "ui_fixture.h"

namespace {

using ui_test::parse;

// Passes no window handle and a null second argument, and wraps the result so the whole tree is
// freed when the pointer leaves scope.
std::unique_ptr<ui::win_ui_elem> make(const std::string& json)
{
    return std::unique_ptr<ui::win_ui_elem>(ui::create_elem(nullptr, nullptr, parse(json)));
}

// Records the mouse codes it sees and optionally claims them.
class probe : public ui::win_ui_elem {
public:
    // The log is held by reference, so the vector must outlive the probe and every child probe
    // under it.
    probe(std::vector<std::string>& log, std::string name, bool claim)
        : win_ui_elem(nullptr, nullptr, json11::Json()), log_(log), name_(std::move(name)), claim_(claim)
    {
    }
    // Appends "name:code" so one vector records the visiting order. A claiming probe sets
    // *handled, which the dispatch test shows stops its later-visited siblings and its ancestors.
    void on_mouse(int code, int, int, bool* handled) override
    {
        log_.push_back(name_ + ":" + std::to_string(code));
        if (claim_)
            *handled = true;
    }

private:
    std::vector<std::string>& log_;
    std::string name_;
    bool claim_;
};

// Each known lowercase type gets its own class. Matching is case sensitive ("Button" falls back),
// and an empty, missing or non-string type gives the base element.
TEST(CreateElem, TypeSelectsTheKind)
{
    ui::ensure_gdiplus();
    struct row {
        const char* type;
        const std::type_info& want;
    };
    const row rows[] = {
        {"sprite", typeid(ui::win_ui_sprite)},     {"text", typeid(ui::win_ui_text)},
        {"progress", typeid(ui::win_ui_progress)}, {"icon", typeid(ui::win_ui_icon)},
        {"button", typeid(ui::win_ui_button)},     {"rect", typeid(ui::win_ui_rect)},
        {"tabs", typeid(ui::win_ui_tabs)},         {"image", typeid(ui::win_ui_image)},
        {"Button", typeid(ui::win_ui_elem)},       {"", typeid(ui::win_ui_elem)},
    };
    for (const auto& r : rows) {
        // The row's type is spliced into {"type": "<type>"}, and the streamed type names the
        // failing row.
        auto e = make(std::string(R"({"type": ")") + r.type + "\"}");
        // typeid on the dereferenced pointer yields the dynamic type because the class is
        // polymorphic, so this checks the exact class and not mere derivation.
        EXPECT_EQ(typeid(*e), r.want) << r.type;
    }
    EXPECT_EQ(typeid(*make("{}")), typeid(ui::win_ui_elem));
    EXPECT_EQ(typeid(*make(R"({"type": 3})")), typeid(ui::win_ui_elem));
}

// Fractional nc-hit 2.7 is truncated to 2 and "w" lands in desc_w. find looks only at direct
// children, returns the first of duplicate ids and compares case-sensitively.
TEST(WinUiElem, BuildsTreeAndFindsDirectChildrenByFirstId)
{
    auto root = make(R"({"nc-hit": 2.7, "rect": {"x": 1, "w": 10}, "elems": [
        {"id": "a", "rect": {"x": 1}},
        {"id": "a", "rect": {"x": 2}},
        {"id": "", "elems": [{"id": "deep"}]},
        {"type": "rect", "id": "r"}
    ]})");
    EXPECT_EQ(root->nc_hit, 2);
    EXPECT_EQ(root->layout.desc_w, 10);
    EXPECT_TRUE(root->visible);
    EXPECT_EQ(root->user_data, nullptr);
    ASSERT_EQ(root->children().size(), 4u);
    ASSERT_NE(root->find("a"), nullptr);
    EXPECT_EQ(root->find("a"), root->children()[0]);
    // "deep" sits under the third child, whose id is empty, and is reachable only by asking that
    // child.
    EXPECT_EQ(root->find("deep"), nullptr);
    EXPECT_NE(root->children()[2]->find("deep"), nullptr);
    EXPECT_NE(dynamic_cast<ui::win_ui_rect*>(root->find("r")), nullptr);
    EXPECT_EQ(root->find("A"), nullptr);
    // A string nc-hit is not read as a number and leaves the default 0.
    EXPECT_EQ(make(R"({"nc-hit": "2"})")->nc_hit, 0);
}

// A hidden child is skipped entirely, keeping the rectangle parse gave it. Once visible, it is
// offset by the parent's laid-out origin: 10+5 = 15 for the child, then 15+1 = 16 and 15+2 = 17
// for the grandchild.
TEST(WinUiElem, UpdateLayoutRecursesIntoVisibleElementsOnly)
{
    auto root = make(R"({"rect": {"x": 10, "y": 10, "w": 100, "h": 100}, "elems": [
        {"id": "c", "rect": {"x": 5, "y": 5, "w": 20, "h": 20}, "elems": [{"id": "g", "rect": {"x": 1, "y": 2, "w": 3, "h": 4}}]}
    ]})");
    auto* c = root->find("c");
    c->visible = false;
    root->update_layout({0, 0, 500, 500});
    EXPECT_EQ(c->layout.bounds(), (ui::rect{5, 5, 20, 20}));  // as parsed, not laid out
    c->visible = true;
    root->update_layout({0, 0, 500, 500});
    EXPECT_EQ(c->layout.bounds(), (ui::rect{15, 15, 20, 20}));
    EXPECT_EQ(c->find("g")->layout.bounds(), (ui::rect{16, 17, 3, 4}));
}

TEST(WinUiElem, HitTestLastChildFirstThenOwnCode)
{
    // Children are asked from last to first, and the first positive answer wins. Zero or negative
    // answers fall through to earlier siblings and then to the element's own code, which applies
    // only inside its own bounds.
    auto root = make(R"({"nc-hit": 2, "rect": {"x": 0, "y": 0, "w": 100, "h": 100}, "elems": [
        {"id": "under", "nc-hit": 5, "rect": {"x": 0, "y": 0, "w": 50, "h": 50}},
        {"id": "over", "nc-hit": 7, "rect": {"x": 25, "y": 25, "w": 50, "h": 50}},
        {"id": "negative", "nc-hit": -1, "rect": {"x": 0, "y": 0, "w": 100, "h": 100}},
        {"id": "outside", "nc-hit": 9, "rect": {"x": 200, "y": 0, "w": 10, "h": 10}},
        {"id": "button", "type": "button", "rect": {"x": 80, "y": 80, "w": 10, "h": 10}}
    ]})");
    // Hit testing reads the laid-out bounds, so layout must run first. With the root at the
    // parent's origin, each child keeps its described pixels.
    root->update_layout({0, 0, 300, 300});
    EXPECT_EQ(root->hit_test(30, 30), 7);  // the later sibling is on top
    EXPECT_EQ(root->hit_test(10, 10), 5);  // a negative answer does not stop the search
    EXPECT_EQ(root->hit_test(85, 85), 2);  // a button without nc-hit leaves it to its parent
    EXPECT_EQ(root->hit_test(205, 5), 9);  // children are tested outside their parent too
    EXPECT_EQ(root->hit_test(150, 150), 0);
    EXPECT_EQ(root->hit_test(100, 50), 0);  // right edge is outside
    root->find("over")->visible = false;
    EXPECT_EQ(root->hit_test(30, 30), 5);
    // A hidden root answers 0 for its whole subtree, including children that would otherwise
    // answer outside its bounds.
    root->visible = false;
    EXPECT_EQ(root->hit_test(10, 10), 0);
}

// Dispatch is depth first in reverse child order. A child's subtree is visited before the child,
// later siblings before earlier ones and the parent last, and the walk stops once handled is set.
TEST(WinUiElem, MouseEventsGoDepthFirstLastChildFirstUntilHandled)
{
    std::vector<std::string> log;
    auto root = std::make_unique<probe>(log, "root", false);
    // adopt makes root the owner and returns the raw pointer. Listing it in children() is a
    // separate step, and the listing is what makes dispatch visit it.
    auto* a = root->children().emplace_back(root->adopt(std::make_unique<probe>(log, "a", false)));
    auto* b = root->children().emplace_back(root->adopt(std::make_unique<probe>(log, "b", false)));
    b->children().push_back(b->adopt(std::make_unique<probe>(log, "b1", false)));

    bool handled = false;
    // handled must start false because the walk reads it to decide whether to go on.
    root->on_mouse_event(1, 0, 0, &handled);
    EXPECT_EQ(log, (std::vector<std::string>{"b1:1", "b:1", "a:1", "root:1"}));

    log.clear();
    a->children().push_back(a->adopt(std::make_unique<probe>(log, "claim", true)));
    handled = false;
    root->on_mouse_event(3, 0, 0, &handled);
    EXPECT_TRUE(handled);
    // "claim" sets handled, so neither a nor root sees code 3.
    EXPECT_EQ(log, (std::vector<std::string>{"b1:3", "b:3", "claim:3"}));

    log.clear();
    b->visible = false;
    handled = false;
    root->on_mouse_event(4, 0, 0, &handled);
    // Hiding b skips its whole subtree, b1 included.
    EXPECT_EQ(log, (std::vector<std::string>{"claim:4"}));
}

// Only the first non-empty callback per event code is kept. A null callback takes no slot and is
// never called, and raising a code with no listener does nothing.
TEST(WinUiElem, FirstListenerStaysAndEmptyOnesAreIgnored)
{
    auto e = make("{}");
    std::vector<int> calls;
    e->add_listener(0, nullptr);
    e->add_listener(0, [&](ui::win_ui_elem*) { calls.push_back(1); });
    e->add_listener(0, [&](ui::win_ui_elem*) { calls.push_back(2); });
    e->raise(0);
    e->raise(1);  // nothing stored: nothing happens
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

// Every constructed element, children included, is registered, and destroying the tree removes
// them all. A holder of a raw pointer can therefore ask whether it still names an element.
TEST(WinUiElem, LiveRegistryForgetsDeletedElements)
{
    auto owned = make(R"({"elems": [{}]})");
    ui::win_ui_elem* e = owned.get();
    const ui::win_ui_elem* child = e->children()[0];
    EXPECT_TRUE(ui::win_ui_elem::is_live(e));
    EXPECT_TRUE(ui::win_ui_elem::is_live(child));
    owned.reset();
    EXPECT_FALSE(ui::win_ui_elem::is_live(e));
    EXPECT_FALSE(ui::win_ui_elem::is_live(child));
    EXPECT_FALSE(ui::win_ui_elem::is_live(nullptr));
}

// Counts its own destruction under its name.
class counted : public ui::win_ui_elem {
public:
    // The map is held by reference and must outlive the element.
    counted(std::map<std::string, int>& freed, std::string name)
        : win_ui_elem(nullptr, nullptr, json11::Json()), freed_(freed), name_(std::move(name))
    {
    }
    // Counting under the name makes a double free show as 2 and a leak as a missing key.
    ~counted() override { ++freed_[name_]; }

private:
    std::map<std::string, int>& freed_;
    std::string name_;
};

// Elements adopted into a button's normal, hot and pressed lists, and into a tab made by add_tab,
// are each freed exactly once with the root. release moves ownership out, and the released element
// outlives its former owner.
TEST(WinUiElem, DestroyingATreeFreesEachElementOnce)
{
    std::map<std::string, int> freed;
    auto root = make(R"({"elems": [
        {"id": "b", "type": "button", "elems": [{}], "elems-hot": [{}], "elems-press": [{}]},
        {"id": "t", "type": "tabs", "tab": {"type": "button", "elems": [{}]}}]})");
    auto* b = dynamic_cast<ui::win_ui_button*>(root->find("b"));
    auto* t = dynamic_cast<ui::win_ui_tabs*>(root->find("t"));
    ASSERT_TRUE(b && t);
    // The new tab is built from the "tab" template, which brings its own child.
    ui::win_ui_elem* tab = t->add_tab(nullptr);
    ASSERT_EQ(b->hot_children.size(), 1u);
    ASSERT_EQ(b->pressed_children.size(), 1u);
    const std::vector<const ui::win_ui_elem*> built = {
        b, t, b->children()[0], b->hot_children[0], b->pressed_children[0], tab, tab->children()[0]};

    // Counted elements in every kind of list: base, hot, pressed, a tab's.
    auto add = [&](ui::win_ui_elem* owner, std::vector<ui::win_ui_elem*>& into, const char* name) {
        // Ownership goes to owner while the pointer is listed in the chosen list, which need not
        // be children().
        into.push_back(owner->adopt(std::make_unique<counted>(freed, name)));
        return into.back();
    };
    add(root.get(), root->children(), "root child");
    add(b, b->children(), "normal");
    add(b, b->hot_children, "hot");
    add(b, b->pressed_children, "pressed");
    add(tab, tab->children(), "in tab");

    // A released element leaves its owner, and is freed by its new one.
    ui::win_ui_elem* moved = add(b, b->children(), "released");
    // Ownership moves to kept, but the pointer stays listed until it is popped from b's children.
    std::unique_ptr<ui::win_ui_elem> kept = b->release(moved);
    ASSERT_EQ(kept.get(), moved);
    b->children().pop_back();
    // A second release returns null because b no longer owns the element.
    EXPECT_EQ(b->release(moved), nullptr);
    // The tab was adopted by the tab strip, not by root, so root cannot release it.
    EXPECT_EQ(root->release(tab), nullptr) << "only the owner gives an element up";
    EXPECT_TRUE(freed.empty());

    root.reset();
    EXPECT_EQ(freed, (std::map<std::string, int>{
                         {"root child", 1}, {"normal", 1}, {"hot", 1}, {"pressed", 1}, {"in tab", 1}}));
    // The JSON-built elements are gone from the registry as well as the adopted ones.
    for (const ui::win_ui_elem* e : built)
        EXPECT_FALSE(ui::win_ui_elem::is_live(e));
    EXPECT_TRUE(ui::win_ui_elem::is_live(moved));
    kept.reset();
    EXPECT_EQ(freed["released"], 1);
}

// --- buttons ---

struct step {
    // Mouse code passed to on_mouse_event at x, y.
    int code, x, y;
    // Button state expected right after this step.
    int want_state;
    const char* want_events;  // events raised by this step, e.g. "01"
};

struct button_case {
    const char* name;
    const char* json;
    std::vector<step> steps;
};

// in (15) lies inside the buttons' 10..30 square, and out (200) lies outside it.
constexpr int in = 15, out = 200;

class ButtonMachine : public testing::TestWithParam<button_case> {};

// Each step sends one mouse code and checks the state and the events it raised. Listeners for
// events 0 to 2 append their digits to a string cleared before each step.
TEST_P(ButtonMachine, Steps)
{
    const auto& c = GetParam();
    auto e = make(c.json);
    auto* b = dynamic_cast<ui::win_ui_button*>(e.get());
    ASSERT_NE(b, nullptr);
    // Laid out at the origin so the button's bounds are its described pixels.
    b->update_layout({0, 0, 100, 100});
    std::string events;
    for (int ev : {0, 1, 2})
        b->add_listener(ev, [&events, ev](ui::win_ui_elem*) { events += std::to_string(ev); });
    int i = 0;
    for (const auto& s : c.steps) {
        events.clear();
        bool handled = false;
        b->on_mouse_event(s.code, s.x, s.y, &handled);
        EXPECT_EQ(b->state, s.want_state) << c.name << " step " << i;
        EXPECT_EQ(events, s.want_events) << c.name << " step " << i;
        ++i;
    }
}

const char* push_json = R"({"type": "button", "rect": {"x": 10, "y": 10, "w": 20, "h": 20}})";
// Used by the "toggle" case: there, a release keeps state 1 without raising 1, and a second press
// returns it to 0.
const char* toggle_json =
    R"({"type": "button", "button_type": 1, "rect": {"x": 10, "y": 10, "w": 20, "h": 20}})";

// push_click traced: code 1 inside gives state 2 and no event; code 3 inside gives state 1 and
// event 0; code 4 inside raises 1 and returns to state 2; code 1 outside drops to 0.
const button_case button_cases[] = {
    {"push_click",
     push_json,
     {{1, in, in, 2, ""}, {3, in, in, 1, "0"}, {4, in, in, 2, "1"}, {1, out, out, 0, ""}}},
    {"push_release_outside_no_click",
     push_json,
     {{3, in, in, 1, "0"}, {4, out, out, 0, ""}, {4, in, in, 2, ""}}},
    {"push_press_elsewhere_release_here",
     push_json,
     {{3, out, out, 0, ""}, {1, in, in, 2, ""}, {4, in, in, 2, ""}}},
    {"push_drag_back_in_only_after_own_press",
     push_json,
     {{2, in, in, 0, ""},
      {3, in, in, 1, "0"},
      {2, out, out, 0, ""},
      {2, in, in, 1, ""},
      {4, in, in, 2, "1"}}},
    {"push_leave_resets", push_json, {{1, in, in, 2, ""}, {5, in, in, 0, ""}}},
    {"push_nc_double_click_presses", push_json, {{6, in, in, 1, "0"}, {4, in, in, 2, "1"}}},
    {"toggle",
     toggle_json,
     {{1, in, in, 2, ""},
      {3, in, in, 1, "0"},
      {4, in, in, 1, ""},
      {1, out, out, 1, ""},
      {3, in, in, 0, "0"},
      {4, in, in, 0, ""},
      {1, in, in, 2, ""},
      {1, out, out, 0, ""}}},
};

// The case name becomes the test name, so each name must be a valid identifier for gtest.
INSTANTIATE_TEST_SUITE_P(Table, ButtonMachine, testing::ValuesIn(button_cases),
                         [](const testing::TestParamInfo<button_case>& i) {
                             return std::string(i.param.name);
                         });

// State 1 swaps in rect-press, sprite-press and elems-press. find indexes the children of every
// state, while children() returns the current state's list.
TEST(WinUiButton, StatesSwapRectangleSpriteAndChildren)
{
    auto e = make(R"({"type": "button", "sprite": "n", "sprite-press": "p",
        "rect": {"x": 10, "y": 10, "w": 20, "h": 20},
        "rect-press": {"x": 11, "y": 11, "w": 18, "h": 18},
        "elems": [{"id": "normal-child"}],
        "elems-press": [{"id": "press-child", "nc-hit": 3, "rect": {"x": 0, "y": 0, "w": 5, "h": 5}}]})");
    auto* b = static_cast<ui::win_ui_button*>(e.get());
    b->update_layout({0, 0, 100, 100});
    // Before any event the state is 0, and the plain rect applies.
    EXPECT_EQ(b->layout.bounds(), (ui::rect{10, 10, 20, 20}));
    ASSERT_NE(b->find("press-child"), nullptr);  // one index for every state's children
    ASSERT_NE(b->find("normal-child"), nullptr);
    EXPECT_EQ(b->children().size(), 1u);
    EXPECT_EQ(b->children()[0], b->find("normal-child"));

    bool handled = false;
    // Code 3 inside moves the button to state 1, as in the table's push cases.
    b->on_mouse_event(3, in, in, &handled);
    EXPECT_EQ(b->state, 1);
    EXPECT_EQ(b->layout.bounds(), (ui::rect{11, 11, 18, 18}));
    // children() now yields the pressed list, whose element is the press child.
    EXPECT_EQ(b->children()[0], b->find("press-child"));
    EXPECT_EQ(b->states[1].sprite_name, "p");
    // The pressed list is hit-tested instead of the normal one, laid out in
    // the pressed rectangle.
    EXPECT_EQ(b->hit_test(12, 12), 3);
    // No hot list: the base children serve.
    b->set_state(2);
    EXPECT_EQ(b->children()[0], b->find("normal-child"));
    // No sprite-hot key is given, so state 2's sprite name is empty rather than copied from "n".
    EXPECT_EQ(b->states[2].sprite_name, "");
}

// --- tabs ---

std::unique_ptr<ui::win_ui_tabs> make_tabs(const char* tab_template)
{
    // The strip is 301 wide at x 7, y 3, and the template text is spliced in as the "tab" value.
    auto e = make(std::string(R"({"type": "tabs", "rect": {"x": 7, "y": 3, "w": 301, "h": 30}, "tab": )") +
                  tab_template + "}");
    // Ownership moves from the base-typed pointer into one of the derived type.
    auto* t = dynamic_cast<ui::win_ui_tabs*>(e.release());
    // Laid out in a 400 by 100 parent at the origin, so the strip's bounds are its described
    // pixels.
    t->update_layout({0, 0, 400, 100});
    return std::unique_ptr<ui::win_ui_tabs>(t);
}

// Anchored at zero on all four sides, so a tab fills whatever box the strip gives it.
const char* push_tab = R"({"type": "button", "rect": {"x": 0, "y": 0, "r": 0, "b": 0}})";
const char* toggle_tab = R"({"type": "button", "button_type": 1, "rect": {"x": 0, "y": 0, "r": 0, "b": 0}})";

// Spreading divides the strip width evenly: 301 / 3 = 100 per tab, with the odd pixel unused, and
// tab i starts at 7 + 100 * i. At width 200, 200 / 3 = 66, so tab 1 starts at 7 + 66.
TEST(WinUiTabs, SpreadsTabsOverTheStrip)
{
    auto t = make_tabs(push_tab);
    int data[3];
    for (int& d : data)
        t->add_tab(&d);
    // add_tab does not spread the tabs itself; on_posted does, called here directly instead of
    // through a posted update.
    t->on_posted();
    ASSERT_EQ(t->children().size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t->children()[i]->layout.bounds(), (ui::rect{7 + 100 * i, 3, 100, 30})) << i;
    // tab_data keeps the pointers passed to add_tab in order.
    EXPECT_EQ(t->tab_data, (std::vector<void*>{&data[0], &data[1], &data[2]}));
    // A layout of the strip spreads them again.
    t->layout.w = 200;
    t->update_layout({0, 0, 400, 100});
    EXPECT_EQ(t->children()[1]->layout.bounds(), (ui::rect{7 + 66, 3, 66, 30}));
}

// select raises event 2 with the strip as sender only when the index changes. It gives the
// selected tab's button state 1 and puts the previous one back to 0, and -1 clears the selection.
// Counting the changes: select(1), select(2) and select(-1) give 3, and the repeated select(1)
// gives none.
TEST(WinUiTabs, SelectRaisesOnlyOnChange)
{
    auto t = make_tabs(push_tab);
    for (int i = 0; i < 3; ++i)
        t->add_tab(nullptr);
    int changes = 0;
    t->add_listener(2, [&](ui::win_ui_elem* e) {
        EXPECT_EQ(e, t.get());
        ++changes;
    });
    t->select(1);
    t->select(1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(t->selected, 1);
    auto state = [&](int i) { return static_cast<ui::win_ui_button*>(t->children()[i])->state; };
    EXPECT_EQ(state(1), 1);
    t->select(2);
    EXPECT_EQ(state(1), 0);
    EXPECT_EQ(state(2), 1);
    t->select(-1);
    EXPECT_EQ(state(2), 0);
    EXPECT_EQ(changes, 3);
    t->select(7);  // outside: selected, no tab marked
    EXPECT_EQ(t->selected, 7);
}

class TabTemplates : public testing::TestWithParam<const char*> {};

// A press selects a tab at once, and the selected tab holds state 1 through release, hover,
// leaving and a second click. This holds for the toggle template too, whose button would otherwise
// return to 0 on a second press.
TEST_P(TabTemplates, PressSelectsAndTheSelectedLookStays)
{
    auto t = make_tabs(GetParam());
    for (int i = 0; i < 3; ++i)
        t->add_tab(nullptr);
    t->on_posted();
    int changes = 0;
    t->add_listener(2, [&](ui::win_ui_elem*) { ++changes; });
    auto state = [&](int i) { return static_cast<ui::win_ui_button*>(t->children()[i])->state; };
    auto send = [&](int code, int x) {
        bool handled = false;
        t->on_mouse_event(code, x, 10, &handled);
    };
    // Tabs are 100 wide from x 7, so 7+150 is mid tab 1 and 7+50 is mid tab 0.
    const int tab1 = 7 + 150;
    send(3, tab1);
    EXPECT_EQ(t->selected, 1);
    EXPECT_EQ(changes, 1);
    send(4, tab1);
    EXPECT_EQ(state(1), 1) << "release";
    send(1, tab1 + 1);
    EXPECT_EQ(state(1), 1) << "move inside";
    // 390 is inside the parent but right of the strip, which ends at 7+301 = 308.
    send(1, 390);
    EXPECT_EQ(state(1), 1) << "move out";
    // Clicking the selected tab again keeps it selected and looking so.
    send(3, tab1);
    send(4, tab1);
    send(1, 390);
    EXPECT_EQ(t->selected, 1);
    EXPECT_EQ(state(1), 1);
    EXPECT_EQ(changes, 1);
    // Another tab takes the look over.
    send(3, 7 + 50);
    send(4, 7 + 50);
    EXPECT_EQ(t->selected, 0);
    EXPECT_EQ(state(0), 1);
    EXPECT_EQ(state(1), 0);
}

// Every case runs once with each template.
INSTANTIATE_TEST_SUITE_P(PushAndToggle, TabTemplates, testing::Values(push_tab, toggle_tab));

}  // namespace
