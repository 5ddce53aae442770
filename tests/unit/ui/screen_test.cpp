// The manager on a shown, topmost layered window: what reaches the screen
// through UpdateLayeredWindow, read back from it, and real mouse input sent
// with SendInput through the window's own mouse tracking.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/win_handle.h"
#include "tests/unit/support/temp_folder.h"
#include "ui/win_ui_button.h"
#include "ui/win_ui_mgr.h"
#include "ui_fixture.h"

namespace {

using ui_test::hex;
using ui_test::near_color;
using ui_test::test_window;

constexpr int win_w = 80, win_h = 60;

// Dispatches messages until done() holds or about two seconds have passed.
bool pump_until(const std::function<bool()>& done)
{
    const DWORD start = GetTickCount();
    for (;;) {
        ui_test::pump();
        if (done())
            return true;
        if (GetTickCount() - start > 2000)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

class Screen : public testing::Test {
protected:
    void SetUp() override
    {
        sheet = ui_test::make_sheet(dir.path());
        // Near the bottom-right corner, away from the centred and top-left
        // windows of other tests, and above them.
        const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
        origin = {sx - 140, sy - 120};
        away = {sx - 30, sy - 30};
    }

    void open(const std::string& elems)
    {
        const auto file = dir.path() / L"screen.json";
        test_support::write_file(file, R"({"main": {"elems": [)" + elems + "]}}");
        w.mgr->load(w.hwnd(), Gdiplus::Color(0xFF404040), file, "main", sheet);
        ASSERT_EQ(w.mgr->error, "");
        SetWindowPos(w.hwnd(), HWND_TOPMOST, origin.x, origin.y, win_w, win_h,
                     SWP_NOACTIVATE | SWP_SHOWWINDOW);
        ASSERT_EQ(w.mgr->window_rect, (ui::rect{origin.x, origin.y, win_w, win_h}));
    }

    // ARGB of the screen at window point (x, y).
    uint32_t screen_at(int x, int y)
    {
        const raii::window_dc screen(nullptr);
        const raii::unique_hdc mem(CreateCompatibleDC(screen.get()));
        const raii::unique_hbitmap bmp(CreateCompatibleBitmap(screen.get(), 1, 1));
        const raii::select_object selected(mem.get(), bmp.get());
        BitBlt(mem.get(), 0, 0, 1, 1, screen.get(), origin.x + x, origin.y + y, SRCCOPY);
        const COLORREF c = GetPixel(mem.get(), 0, 0);
        return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }

    void move_to(POINT p)
    {
        const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dx = static_cast<LONG>((p.x * 65535LL + (sx - 1) / 2) / (sx - 1));
        in.mi.dy = static_cast<LONG>((p.y * 65535LL + (sy - 1) / 2) / (sy - 1));
        in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
    }

    void button(DWORD flag)
    {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = flag;
        ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
    }

    POINT at(int x, int y) const { return {origin.x + x, origin.y + y}; }

    test_support::temp_folder dir;
    std::filesystem::path sheet;
    test_window w;
    POINT origin{}, away{};
};

TEST_F(Screen, LayeredWindowShowsWhatThePaintDrew)
{
    // Asymmetric both ways: a blank, flipped or mirrored window reads wrong.
    open(R"(
        {"type": "rect", "color": "#FFFF0000", "rect": {"x": 0, "y": 0, "r": 0, "h": 8}},
        {"type": "sprite", "sprite": "box", "rect": {"x": 10, "y": 12, "w": 30, "h": 30}},
        {"type": "rect", "color": "#FF0000FF", "rect": {"x": 0, "b": 16, "w": 40, "h": 16}},
        {"type": "rect", "color": "#FF00FF00", "rect": {"r": 40, "b": 16, "w": 40, "h": 16}})");
    struct probe {
        int x, y;
        uint32_t want;
    };
    const probe probes[] = {
        {40, 4, 0xFFFF0000},                // top stripe
        {15, 17, ui_test::cell_colors[0]},  // the sprite's top-left cell
        {25, 27, ui_test::cell_colors[4]},  // its centre
        {35, 37, ui_test::cell_colors[8]},  // its bottom-right cell
        {60, 25, 0xFF404040},               // the clear colour
        {20, 52, 0xFF0000FF},               // bottom left
        {60, 52, 0xFF00FF00},               // bottom right
    };
    auto all_match = [&] {
        for (const auto& p : probes)
            if (!near_color(screen_at(p.x, p.y), p.want, 8))
                return false;
        return true;
    };
    const bool shown = pump_until(all_match);
    for (const auto& p : probes)
        EXPECT_TRUE(near_color(screen_at(p.x, p.y), p.want, 8))
            << p.x << "," << p.y << ": " << hex(screen_at(p.x, p.y)) << " want " << hex(p.want);
    EXPECT_TRUE(shown);
}

TEST_F(Screen, RealMouseInputHoversPressesAndLeaves)
{
    open(R"(
        {"id": "drag", "nc-hit": 2, "rect": {"x": 0, "y": 0, "r": 0, "h": 20}, "elems": [
            {"id": "caption-btn", "type": "button", "rect": {"x": 50, "y": 2, "w": 16, "h": 16}}]},
        {"id": "btn", "type": "button", "nc-hit": 1, "rect": {"x": 20, "y": 30, "w": 30, "h": 20}})");
    auto* btn = dynamic_cast<ui::win_ui_button*>(w.mgr->find("btn"));
    auto* cap = dynamic_cast<ui::win_ui_button*>(w.mgr->find("drag")->find("caption-btn"));
    ASSERT_TRUE(btn && cap);
    std::string events;
    for (int ev : {0, 1})
        btn->add_listener(ev, [&events, ev](ui::win_ui_elem*) { events += std::to_string(ev); });
    auto state_is = [](ui::win_ui_button* b, int s) { return [b, s] { return b->state == s; }; };

    move_to(away);
    ui_test::pump();
    // Client area: hover, then leaving the window altogether, which only the
    // leave message that the tracking asked for can report.
    move_to(at(35, 40));
    EXPECT_TRUE(pump_until(state_is(btn, ui::win_ui_button::hot))) << "hover";
    move_to(away);
    EXPECT_TRUE(pump_until(state_is(btn, ui::win_ui_button::normal))) << "leave";

    move_to(at(30, 35));
    EXPECT_TRUE(pump_until(state_is(btn, ui::win_ui_button::hot))) << "hover again";
    button(MOUSEEVENTF_LEFTDOWN);
    EXPECT_TRUE(pump_until(state_is(btn, ui::win_ui_button::pressed))) << "press";
    button(MOUSEEVENTF_LEFTUP);
    EXPECT_TRUE(pump_until([&] { return events == "01"; })) << "click, events " << events;
    EXPECT_EQ(btn->state, ui::win_ui_button::hot);
    move_to(away);
    EXPECT_TRUE(pump_until(state_is(btn, ui::win_ui_button::normal))) << "leave after the click";
    EXPECT_EQ(events, "01");

    // Non-client area (the caption strip): the same through the non-client
    // messages and their own tracking.
    move_to(at(58, 10));
    EXPECT_TRUE(pump_until(state_is(cap, ui::win_ui_button::hot))) << "caption hover";
    move_to(away);
    EXPECT_TRUE(pump_until(state_is(cap, ui::win_ui_button::normal))) << "caption leave";
}

}  // namespace
