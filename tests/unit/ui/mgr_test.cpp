// The manager on real (hidden) windows: loading, placement, hit testing and
// the translation of window messages into element mouse codes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "foundation/log.h"

#include "tests/unit/support/temp_folder.h"
#include "ui/create_elem.h"
#include "ui/win_ui_button.h"
#include "ui/win_ui_mgr.h"
#include "ui/win_ui_tabs.h"
#include "ui_fixture.h"

namespace {

using test_support::write_file;
using ui_test::test_window;

// Each test gets a fresh temporary folder holding the sheet made by make_sheet. skin() writes JSON
// into a new numbered file, so several loads in one test never overwrite each other.
class Mgr : public testing::Test {
protected:
    void SetUp() override { sheet = ui_test::make_sheet(dir.path()); }

    std::filesystem::path skin(const std::string& json)
    {
        const auto file = dir.path() / (L"skin" + std::to_wstring(++files) + L".json");
        write_file(file, json);
        return file;
    }

    // Hands the manager the window, the clear colour, the skin file, the layout name and the sheet
    // path.
    void load(test_window& w, const std::filesystem::path& file, const std::string& name = "main",
              uint32_t clear = 0)
    {
        w.mgr->load(w.hwnd(), Gdiplus::Color(clear), file, name, sheet);
    }

    static RECT window_rect(HWND h)
    {
        RECT r{};
        GetWindowRect(h, &r);
        return r;
    }

    static LRESULT send(test_window& w, UINT msg, WPARAM wp, LPARAM lp)
    {
        return SendMessageW(w.hwnd(), msg, wp, lp);
    }

    // Truncating to WORD puts each coordinate in its 16-bit half, as window messages carry them,
    // so negative screen coordinates read back signed.
    static LPARAM at(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

    // Declared before sheet, whose file lies inside this folder.
    test_support::temp_folder dir;
    std::filesystem::path sheet;
    int files = 0;
};

// A missing file sets the error text and leaves no root. find then returns null, hit tests answer
// 0 unhandled, and the window is not moved.
TEST_F(Mgr, MissingSkinSetsTheErrorAndStaysInert)
{
    test_window w;
    const RECT before = window_rect(w.hwnd());
    const auto missing = dir.path() / L"nope.json";
    load(w, missing);
    EXPECT_EQ(w.mgr->error, "load cfg " + ui_test::narrow_path(missing) + " failed!");
    EXPECT_FALSE(w.mgr->root);
    EXPECT_EQ(w.mgr->find("close-btn"), nullptr);
    bool handled = false;
    // An unhandled message is left to the window's default handling.
    EXPECT_EQ(w.mgr->on_message(WM_NCHITTEST, 0, at(150, 100), &handled), 0);
    EXPECT_FALSE(handled);
    const RECT after = window_rect(w.hwnd());
    EXPECT_TRUE(EqualRect(&before, &after));
}

// Unparsable JSON and a file without a "main" layout both give an empty root and no error text.
// The other layout's style is not applied, so no size frame or zones appear.
TEST_F(Mgr, UnreadableJsonOrMissingLayoutGivesAnEmptyRoot)
{
    for (const char* json :
         {"{not json", R"({"other": {"win-style": "size-frame", "elems": [{"id": "x"}]}})"}) {
        test_window w;
        load(w, skin(json));
        EXPECT_EQ(w.mgr->error, "") << json;
        ASSERT_TRUE(w.mgr->root) << json;
        EXPECT_TRUE(w.mgr->root->children().empty());
        EXPECT_TRUE(w.mgr->zones.empty());
        EXPECT_FALSE(w.mgr->size_frame);
    }
}

TEST_F(Mgr, LoadFailuresAreLogged)
{
    const auto log = dir.path() / L"ui.log";
    log_init(log);  // the first call of the process chooses the file
    test_window a, b, c;
    load(a, dir.path() / L"missing.json");
    load(b, skin("{broken"));
    load(c, skin(R"({"other": {}})"), "main");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Without the "=====" line the file was not the one opened for this process, so its contents
    // cannot be checked.
    if (text.find("=====") == std::string::npos)
        GTEST_SKIP() << "the log was opened elsewhere first";
    EXPECT_NE(text.find("load cfg " + ui_test::narrow_path(dir.path() / L"missing.json") + " failed!"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("parse cfg"), std::string::npos) << text;
    EXPECT_NE(text.find("has no layout \"main\""), std::string::npos) << text;
}

// A maximised size-frame window insets its client area by the padded border on the left, top and
// right only.
TEST_F(Mgr, MaximisedSizeFrameKeepsOnlyThePaddedBorder)
{
    test_window w(WS_POPUP | WS_THICKFRAME | WS_MAXIMIZEBOX);
    load(w, skin(R"({"main": {"win-style": "size-frame"}})"));
    ShowWindow(w.hwnd(), SW_MAXIMIZE);
    if (!IsZoomed(w.hwnd()))
        GTEST_SKIP() << "no maximised state here";
    const int pad = GetSystemMetrics(SM_CXPADDEDBORDER);
    const auto& m = *w.mgr;
    // For example, with pad 4 on an 800 by 600 window the client rectangle is {4, 4, 792, 596}.
    EXPECT_EQ(m.client_rect, (ui::rect{pad, pad, m.window_rect.w - 2 * pad, m.window_rect.h - pad}));
}

TEST_F(Mgr, ReloadWithoutSizeFrameDropsTheZones)
{
    test_window w;
    load(w, skin(R"({"main": {"win-style": "size-frame"}})"));
    // Eight zones, matching the four edges and four corners the hit test answers.
    EXPECT_EQ(w.mgr->zones.size(), 8u);
    load(w, skin(R"({"main": {"win-style": ""}})"));
    EXPECT_TRUE(w.mgr->zones.empty());
    // The client rect returns to the test window's full 300 by 200.
    EXPECT_EQ(w.mgr->client_rect, (ui::rect{0, 0, 300, 200}));
}

// Style words are split on '|', their order does not matter and unknown words are ignored. "fixed"
// applies win-size, and "center" centres on the screen at the current size. For example, with a
// 1920-wide screen and fixed width 400, left is (1920-400)/2 = 760, while "center" alone keeps 300
// by 200.
TEST_F(Mgr, StyleWordsPlaceTheWindow)
{
    const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    struct row {
        const char* style;
        RECT want;  // {-1} keeps the window where it was
        bool child, size_frame;
    };
    const row rows[] = {
        {"fixed|center",
         {(sx - 400) / 2, (sy - 300) / 2, (sx - 400) / 2 + 400, (sy - 300) / 2 + 300},
         false,
         false},
        {"center|fixed|bogus",
         {(sx - 400) / 2, (sy - 300) / 2, (sx - 400) / 2 + 400, (sy - 300) / 2 + 300},
         false,
         false},
        {"fixed", {0, 0, 400, 300}, false, false},
        {"center",
         {(sx - 300) / 2, (sy - 200) / 2, (sx - 300) / 2 + 300, (sy - 200) / 2 + 200},
         false,
         false},
        {"size-frame|center",
         {(sx - 300) / 2, (sy - 200) / 2, (sx - 300) / 2 + 300, (sy - 200) / 2 + 200},
         false,
         true},
        {"", {-1}, false, false},
    };
    for (const auto& r : rows) {
        test_window w;
        const RECT before = window_rect(w.hwnd());
        load(w, skin(std::string(R"({"main": {"win-style": ")") + r.style +
                     R"(", "win-size": {"w": 400, "h": 300}}})"));
        const RECT got = window_rect(w.hwnd());
        // A left of -1 in the row marks "unchanged".
        const RECT want = r.want.left == -1 ? before : r.want;
        EXPECT_TRUE(EqualRect(&got, &want))
            << r.style << ": " << got.left << "," << got.top << " " << got.right << "," << got.bottom;
        EXPECT_EQ(w.mgr->child, r.child) << r.style;
        EXPECT_EQ(w.mgr->size_frame, r.size_frame) << r.style;
        EXPECT_EQ(w.mgr->zones.size(), r.size_frame ? 8u : 0u) << r.style;
        // window_rect mirrors the screen rectangle as x, y, width, height.
        EXPECT_EQ(w.mgr->window_rect,
                  (ui::rect{got.left, got.top, got.right - got.left, got.bottom - got.top}));
    }
}

// The "child" word overrides the rest: there is no size frame and there are no zones, the window
// is neither moved nor resized, and hit tests are not handled.
TEST_F(Mgr, ChildWindowGetsNoZonesAndIsNotMoved)
{
    test_window parent;
    test_window w(WS_CHILD, parent.hwnd());
    const RECT before = window_rect(w.hwnd());
    load(
        w,
        skin(
            R"({"main": {"win-style": "child|size-frame|fixed|center", "win-size": {"w": 400, "h": 300}}})"));
    const RECT after = window_rect(w.hwnd());
    EXPECT_TRUE(w.mgr->child);
    EXPECT_FALSE(w.mgr->size_frame);
    EXPECT_TRUE(w.mgr->zones.empty());
    EXPECT_TRUE(EqualRect(&before, &after));
    bool handled = false;
    w.mgr->on_message(WM_NCHITTEST, 0, at(before.left + 5, before.top + 5), &handled);
    EXPECT_FALSE(handled);  // left to the owner
}

// Resize zones are tested before elements. The title spans the client's top 40 rows with code 2
// (HTCAPTION). The close button has no code and falls back to its parent, while the other button
// gives 1 (HTCLIENT).
TEST_F(Mgr, HitTestZonesThenElements)
{
    test_window w;
    load(w, skin(R"({"main": {"win-style": "size-frame|fixed", "win-size": {"w": 400, "h": 300},
        "elems": [
            {"id": "title", "nc-hit": 2, "rect": {"x": 0, "y": 0, "r": 0, "h": 40}, "elems": [
                {"id": "close-btn", "type": "button", "rect": {"r": 10, "y": 10, "w": 20, "h": 20}},
                {"id": "client-btn", "type": "button", "nc-hit": 1, "rect": {"x": 10, "y": 10, "w": 20, "h": 20}}
            ]}
        ]}})"));
    const auto& m = *w.mgr;
    // SM_CXPADDEDBORDER is used for both axes; Windows has no vertical counterpart.
    const int f = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    const int fy = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    ASSERT_GT(f, 0);
    // For example, with f = fy = 8 the client rect is {8, 8, 384, 284}.
    EXPECT_EQ(m.client_rect, (ui::rect{f, fy, 400 - 2 * f, 300 - 2 * fy}));
    const RECT wr = window_rect(w.hwnd());
    struct row {
        int x, y;  // window coordinates
        LRESULT want;
    };
    const row rows[] = {
        {0, 0, HTTOPLEFT},
        {399, 0, HTTOPRIGHT},
        {399, 299, HTBOTTOMRIGHT},
        {0, 299, HTBOTTOMLEFT},
        {0, 150, HTLEFT},
        {200, 0, HTTOP},
        {399, 150, HTRIGHT},
        {200, 299, HTBOTTOM},
        {f + 100, fy + 20, HTCAPTION},
        {400 - f - 20, fy + 15, HTCAPTION},  // the button answers 0, its parent 2
        {f + 15, fy + 15, HTCLIENT},         // a button with its own code
        {200, 150, 0},
    };
    for (const auto& r : rows) {
        bool handled = false;
        // WM_NCHITTEST carries screen coordinates, so the window's origin is added to each
        // window-relative point.
        const LRESULT got = w.mgr->on_message(WM_NCHITTEST, 0, at(wr.left + r.x, wr.top + r.y), &handled);
        EXPECT_EQ(got, r.want) << r.x << "," << r.y;
        // handled is set exactly when a non-zero code is returned.
        EXPECT_EQ(handled, r.want != 0) << r.x << "," << r.y;
    }
    bool handled = false;
    // Handling WM_NCCALCSIZE with TRUE by returning 0 keeps the proposed window rectangle as the
    // client area.
    EXPECT_EQ(w.mgr->on_message(WM_NCCALCSIZE, TRUE, 0, &handled), 0);
    EXPECT_TRUE(handled);
}

// Two buttons sit on a 300 by 200 window without a frame: a at x 10..30 and b at x 50..70, both at
// y 10..30. Their event 0 and 1 listeners append "a0 ", "b1 " and so on to log, in the order
// raised.
class MgrMouse : public Mgr {
protected:
    void SetUp() override
    {
        Mgr::SetUp();
        load(*w, skin(R"({"main": {"win-style": "fixed|center", "win-size": {"w": 300, "h": 200},
            "elems": [
                {"id": "a", "type": "button", "rect": {"x": 10, "y": 10, "w": 20, "h": 20}},
                {"id": "b", "type": "button", "rect": {"x": 50, "y": 10, "w": 20, "h": 20}}
            ]}})"));
        a = static_cast<ui::win_ui_button*>(w->mgr->find("a"));
        b = static_cast<ui::win_ui_button*>(w->mgr->find("b"));
        ASSERT_TRUE(a && b);
        for (auto* btn : {a, b})
            for (int ev : {0, 1})
                btn->add_listener(ev, [this, btn, ev](ui::win_ui_elem*) {
                    log += (btn == a ? "a" : "b") + std::to_string(ev) + " ";
                });
    }

    // Sets the high bit of VK_LBUTTON in this thread's key state, which is what GetKeyState
    // reports. The tests set it around a message to make the left button read as held.
    void set_left_button(bool down)
    {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[VK_LBUTTON] = down ? 0x80 : 0;
        SetKeyboardState(keys);
    }

    // Constructed before SetUp runs, so the window exists when the skin loads.
    std::unique_ptr<test_window> w = std::make_unique<test_window>();
    ui::win_ui_button* a = nullptr;
    ui::win_ui_button* b = nullptr;
    std::string log;
};

// Client point (15, 20) lies in a. A move gives state 2, and a press gives state 1 and captures
// the mouse. The release frees the capture and raises the click, and a leave returns a to 0.
TEST_F(MgrMouse, ClientMessagesUseClientCoordinates)
{
    send(*w, WM_MOUSEMOVE, 0, at(15, 20));
    EXPECT_EQ(a->state, 2);
    send(*w, WM_LBUTTONDOWN, MK_LBUTTON, at(15, 20));
    EXPECT_EQ(a->state, 1);
    EXPECT_EQ(GetCapture(), w->hwnd());  // the release comes here even outside the window
    send(*w, WM_LBUTTONUP, 0, at(15, 20));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(log, "a0 a1 ");
    send(*w, WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(a->state, 0);
}

// Non-client messages carry screen coordinates. With no frame the window's origin is the elements'
// origin, so +55 lands in b and +15 in a.
TEST_F(MgrMouse, NonClientMessagesUseScreenCoordinates)
{
    const RECT wr = window_rect(w->hwnd());
    send(*w, WM_NCLBUTTONDOWN, HTCAPTION, at(wr.left + 55, wr.top + 20));
    EXPECT_EQ(b->state, 1);
    send(*w, WM_NCLBUTTONUP, HTCAPTION, at(wr.left + 55, wr.top + 20));
    send(*w, WM_NCLBUTTONDBLCLK, HTCAPTION, at(wr.left + 15, wr.top + 20));
    // Up on b clicks it, and a double-click on a presses it, as in the
    // push_nc_double_click_presses case.
    EXPECT_EQ(log, "b0 b1 a0 ");
    send(*w, WM_NCMOUSELEAVE, 0, 0);
    EXPECT_EQ(a->state, 0);
}

// The first move lands outside, so a drops to 0. The second is sent while the thread's key state
// also shows the button down.
TEST_F(MgrMouse, MoveWithTheLeftButtonDownIsADrag)
{
    send(*w, WM_LBUTTONDOWN, MK_LBUTTON, at(15, 20));
    send(*w, WM_MOUSEMOVE, MK_LBUTTON, at(200, 150));
    EXPECT_EQ(a->state, 0);
    set_left_button(true);
    send(*w, WM_MOUSEMOVE, MK_LBUTTON, at(15, 20));
    set_left_button(false);
    EXPECT_EQ(a->state, 1);  // code 2 inside: pressed look again
    send(*w, WM_LBUTTONUP, 0, at(15, 20));
    EXPECT_EQ(log, "a0 a1 ");
}

// A click needs press and release on the same button. Releasing on b after pressing a gives no
// click, and a press on empty space makes later releases on a or b do nothing.
TEST_F(MgrMouse, AClickNeedsPressAndReleaseOnTheSameButton)
{
    send(*w, WM_LBUTTONDOWN, MK_LBUTTON, at(15, 20));
    send(*w, WM_LBUTTONUP, 0, at(55, 20));
    EXPECT_EQ(log, "a0 ");
    // Press on nothing, release on a button.
    send(*w, WM_LBUTTONDOWN, MK_LBUTTON, at(200, 150));
    send(*w, WM_LBUTTONUP, 0, at(55, 20));
    send(*w, WM_LBUTTONUP, 0, at(15, 20));
    EXPECT_EQ(log, "a0 ");
    EXPECT_EQ(GetCapture(), nullptr);
    send(*w, WM_LBUTTONDOWN, MK_LBUTTON, at(55, 20));
    send(*w, WM_LBUTTONUP, 0, at(55, 20));
    EXPECT_EQ(log, "a0 b0 b1 ");
}

// Losing the capture while the button reads as held keeps the press, so the later release still
// clicks. Losing it with the button up ends the press.
TEST_F(MgrMouse, CaptureLostWhileTheButtonIsHeldKeepsThePress)
{
    auto lose_capture = [&](bool held) {
        set_left_button(held);
        send(*w, WM_CAPTURECHANGED, 0, 0);
        set_left_button(false);
    };
    // Under Wine repainting the pressed layered window takes the capture.
    send(*w, WM_LBUTTONDOWN, MK_LBUTTON, at(15, 20));
    lose_capture(true);
    send(*w, WM_LBUTTONUP, 0, at(15, 20));
    EXPECT_EQ(log, "a0 a1 ");
    // Lost after the button went up: the press is over.
    send(*w, WM_LBUTTONDOWN, MK_LBUTTON, at(15, 20));
    lose_capture(false);
    send(*w, WM_LBUTTONUP, 0, at(15, 20));
    EXPECT_EQ(log, "a0 a1 a0 ");
    // A kept press released in another window ends at the next press, even
    // one on nothing.
    send(*w, WM_LBUTTONDOWN, MK_LBUTTON, at(15, 20));
    lose_capture(true);
    send(*w, WM_LBUTTONDOWN, MK_LBUTTON, at(200, 150));
    send(*w, WM_LBUTTONUP, 0, at(15, 20));
    // The third press logs a0, the press on empty space ends it, and the release on a then raises
    // nothing.
    EXPECT_EQ(log, "a0 a1 a0 a0 ");
    EXPECT_EQ(GetCapture(), nullptr);
}

// The "all" button covers the whole window and beyond. A non-client press on a resize code still
// never reaches it, while a client press does.
TEST_F(Mgr, PressOnAResizeZoneIsNotGivenToElements)
{
    test_window w;
    load(w, skin(R"({"main": {"win-style": "size-frame|fixed", "win-size": {"w": 300, "h": 200},
        "elems": [{"id": "all", "type": "button", "rect": {"x": -50, "y": -50, "w": 400, "h": 300}}]}})"));
    auto* all = static_cast<ui::win_ui_button*>(w.mgr->find("all"));
    ASSERT_NE(all, nullptr);
    int presses = 0;
    all->add_listener(0, [&](ui::win_ui_elem*) { ++presses; });
    const RECT wr = window_rect(w.hwnd());
    bool handled = false;
    w.mgr->on_message(WM_NCLBUTTONDOWN, HTLEFT, at(wr.left + 1, wr.top + 100), &handled);
    EXPECT_FALSE(handled);  // the default procedure starts sizing
    EXPECT_EQ(presses, 0);
    // Sent so that no press is left pending.
    w.mgr->on_message(WM_NCLBUTTONUP, HTLEFT, at(wr.left + 1, wr.top + 100), &handled);
    handled = false;
    w.mgr->on_message(WM_LBUTTONDOWN, MK_LBUTTON, at(150, 100), &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(presses, 1);
    w.mgr->on_message(WM_LBUTTONUP, 0, at(150, 100), &handled);
}

// add_tab posts an update, and the tabs are spread only when the pump delivers it: 300/2 = 150
// each. Updates naming a freed element, or an element that reports another window, are not run.
TEST_F(Mgr, ElemUpdateRunsOnPostedOfLiveElementsOfThisWindow)
{
    test_window w;
    load(w, skin(R"({"main": {"win-style": "fixed", "win-size": {"w": 300, "h": 200}, "elems": [
        {"id": "page-tabs", "type": "tabs", "rect": {"x": 0, "y": 0, "w": 300, "h": 30},
         "tab": {"type": "button", "rect": {"x": 0, "y": 0, "r": 0, "b": 0}}}
    ]}})"));
    auto* tabs = dynamic_cast<ui::win_ui_tabs*>(w.mgr->find("page-tabs"));
    ASSERT_NE(tabs, nullptr);
    auto* t0 = tabs->add_tab(nullptr);
    auto* t1 = tabs->add_tab(nullptr);
    EXPECT_EQ(t1->layout.w, 0);  // spread only when the posted update arrives
    ui_test::pump();
    EXPECT_EQ(t0->layout.bounds(), (ui::rect{0, 0, 150, 30}));
    EXPECT_EQ(t1->layout.bounds(), (ui::rect{150, 0, 150, 30}));

    // A deleted element, or one of another window, is not run.
    const ui::win_ui_elem* gone = nullptr;
    {
        std::unique_ptr<ui::win_ui_elem> e(
            ui::create_elem(w.hwnd(), nullptr, ui_test::parse(R"({"type": "tabs"})")));
        gone = e.get();
    }
    // The address is of an already destroyed element; the expectations below hold only if it is
    // ignored.
    send(w, ui::WM_ELEM_UPDATE, 0, reinterpret_cast<LPARAM>(gone));
    test_window other;
    // Now reporting another window, the strip's update sent to w is skipped. Its two tabs keep
    // their 150 widths although a third was added.
    tabs->hwnd = other.hwnd();
    tabs->add_tab(nullptr);
    send(w, ui::WM_ELEM_UPDATE, 0, reinterpret_cast<LPARAM>(tabs));
    EXPECT_EQ(t1->layout.bounds(), (ui::rect{150, 0, 150, 30}));
    tabs->hwnd = w.hwnd();
    send(w, ui::WM_ELEM_UPDATE, 0, reinterpret_cast<LPARAM>(tabs));
    // With the right window, three tabs share 300: 100 each.
    EXPECT_EQ(t1->layout.bounds(), (ui::rect{100, 0, 100, 30}));
}

// Counts the posted updates that reach it.
class update_probe : public ui::win_ui_elem {
public:
    // Built with the window's handle so its updates are delivered to that window.
    explicit update_probe(HWND wnd) : win_ui_elem(wnd, nullptr, json11::Json()) {}
    void on_posted() override { ++runs; }
    int runs = 0;
};

// An update reaches on_posted exactly once by each route: the element's own post_update, a raw
// posted message and a sent one.
TEST_F(Mgr, ElemUpdateArrivesByEveryRouteAndRuns)
{
    test_window w;
    load(w, skin(R"({"main": {}})"));
    update_probe e(w.hwnd());
    const auto lp = reinterpret_cast<LPARAM>(&e);
    struct route {
        const char* name;
        std::function<void()> send;
    };
    const route routes[] = {
        {"post_update", [&] { e.post_update(); }},
        // Peers know the number only.
        {"PostMessageW", [&] { PostMessageW(w.hwnd(), 0x10401, 0, lp); }},
        {"SendMessageW", [&] { SendMessageW(w.hwnd(), 0x10401, 0, lp); }},
    };
    // Posted messages come out in order, so a thread message posted after the update bounds the
    // loop. A sent message is handled inside SendMessageW, before the loop starts.
    constexpr UINT sentinel = WM_APP + 7;
    for (const auto& r : routes) {
        e.runs = 0;
        r.send();
        // A real loop, bounded by a thread message posted after the update.
        PostThreadMessageW(GetCurrentThreadId(), sentinel, 0, 0);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            // Only the windowless message with the sentinel id ends the loop; everything else is
            // dispatched.
            if (!m.hwnd && m.message == sentinel)
                break;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        EXPECT_EQ(e.runs, 1) << r.name;
    }
}

// "bar" is anchored 10 from the bottom, 10 high, between x 0 and r 0. That puts it at y 190 across
// 300, and after the resize to 500 by 400 at y 390 across 500.
TEST_F(Mgr, SizeMessageLaysOutAgain)
{
    test_window w;
    load(w, skin(R"({"main": {"win-style": "fixed", "win-size": {"w": 300, "h": 200}, "elems": [
        {"id": "bar", "rect": {"x": 0, "r": 0, "b": 10, "h": 10}}]}})"));
    auto* bar = w.mgr->find("bar");
    EXPECT_EQ(bar->layout.bounds(), (ui::rect{0, 190, 300, 10}));
    MoveWindow(w.hwnd(), 0, 0, 500, 400, FALSE);  // WM_SIZE
    EXPECT_EQ(bar->layout.bounds(), (ui::rect{0, 390, 500, 10}));
}

}  // namespace
