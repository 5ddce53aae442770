/*
 * Drives a skinned window from its messages. load reads the skin JSON and the sprite sheet, builds
 * the root element, places the window and lays the tree out. on_message then sends moves and sizes
 * to update_layout, paints into an off-screen 32-bit surface, answers hit tests from the resize
 * zones and then the tree, and turns mouse messages into mouse codes for the tree. window_rect is
 * in screen coordinates and is shared state: the non-client handlers subtract its origin to get
 * window coordinates, so it must be current before those messages arrive. A non-empty error makes
 * on_message and find do nothing.
 */
#include "ui/win_ui_mgr.h"

#include <windowsx.h>

#include "foundation/file_bytes.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/win_utils.h"
#include "ui/skin_values.h"
#include "ui/win_ui_button.h"

namespace ui {

namespace {

// Tests one resize zone in window coordinates, using rect::contains for the edge rules.
bool inside(const nc_zone& z, int x, int y)
{
    return rect{z.x, z.y, z.w, z.h}.contains(x, y);
}

}  // namespace

// ensure_gdiplus runs here, before load can create any GDI+ brush, font or bitmap.
win_ui_mgr::win_ui_mgr()
{
    ensure_gdiplus();
}

void win_ui_mgr::load(HWND wnd, Gdiplus::Color clear_color, const std::filesystem::path& cfg_file,
                      const std::string& ui_name, const std::filesystem::path& sprites_base)
{
    hwnd = wnd;
    clear = clear_color;

    std::string text;
    // An unreadable file is the only failure that sets error and stops. A parse error or a missing
    // layout is only logged, and the load goes on with whatever cfg holds.
    if (!utils::read_file_bytes(cfg_file, text)) {
        error = "load cfg " + str_util::utf8(cfg_file) + " failed!";
        log_printf("%s", error.c_str());
        return;
    }
    std::string parse_error;
    const json11::Json cfg = json11::Json::parse(text, parse_error);
    if (!parse_error.empty())
        log_printf("parse cfg %s failed: %s", str_util::utf8(cfg_file).c_str(), parse_error.c_str());
    // json11 returns a shared null value for a missing key or a non-object, so win is always a
    // valid reference. Every lookup below then yields defaults such as an empty string or 0.
    const json11::Json& win = cfg[ui_name];
    if (parse_error.empty() && !win.is_object())
        log_printf("cfg %s has no layout \"%s\"", str_util::utf8(cfg_file).c_str(), ui_name.c_str());

    // A sheet that lacks its bitmap or atlas is logged but still handed to the elements.
    auto sheet = std::make_shared<sprites>(sprites_base);
    if (!sheet->bitmap || !sheet->atlas.is_object())
        log_printf("load sprites %s failed", str_util::utf8(sprites_base).c_str());

    // Four words of win-style are read here: child, size-frame, fixed and center.
    const auto style = split_words(win["win-style"].string_value());
    child = style.count("child") != 0;
    // A child window never gets resize borders, even when size-frame is listed.
    size_frame = style.count("size-frame") != 0 && !child;
    if (!size_frame)
        zones.clear();  // a reload without borders

    // This first pass fills window_rect from the current window, so that center below can fall
    // back to its size when win-size gives none.
    update_layout(true);

    // x, y, w and h stay 0 unless fixed or center sets them. The window is moved only when both w
    // and h end up positive.
    int x = 0, y = 0, w = 0, h = 0;
    if (!child) {
        if (style.count("fixed")) {
            w = win["win-size"]["w"].int_value();
            h = win["win-size"]["h"].int_value();
        }
        if (style.count("center")) {
            if (w < 1)
                w = window_rect.w;
            if (h < 1)
                h = window_rect.h;
            // Example: on a 1920x1080 screen an 800x600 window gets x = (1920 - 800) / 2 = 560 and
            // y = (1080 - 600) / 2 = 240.
            x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
            y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
        }
    }

    // The new root replaces any earlier tree, which is released with its last reference.
    root = std::make_shared<win_ui_elem>(hwnd, sheet, win);
    if (!win["rect"].is_object()) {
        // Without a description the root covers the client area, rather than
        // an unset (empty) rectangle that would hide every element.
        root->layout.desc_x = root->layout.desc_y = 0;
        root->layout.r = root->layout.b = 0;
    }

    if (!child && w > 0 && h > 0)
        MoveWindow(hwnd, x, y, w, h, TRUE);
    // SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE again. handle answers it so that the whole
    // window becomes client area.
    if (size_frame)
        SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
    // This second pass lays the new root out against the final window size and borders.
    update_layout(true);
}

// Returns null while there is no tree or after a read failure; otherwise the root does the search.
win_ui_elem* win_ui_mgr::find(const std::string& id)
{
    if (!error.empty() || !root)
        return nullptr;
    return root->find(id);
}

// window_rect comes from GetWindowRect in screen coordinates. client_rect and the zones are in
// window coordinates, with 0,0 at the window's top-left, which is what the painting surface and
// the hit tests use.
void win_ui_mgr::update_layout(bool sized)
{
    RECT wr{};
    // If the window cannot be queried, the previous window_rect is kept.
    if (hwnd && GetWindowRect(hwnd, &wr))
        window_rect = {wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top};
    // A move changes only the origin. Borders, zones and layout are all relative to the window, so
    // they stay valid.
    if (!sized)
        return;

    int left = 0, top = 0, right = 0, bottom = 0;
    if (size_frame) {
        // A normal window gets frame plus padded border on every side. A maximised one gets only
        // the padded width on the left, top and right, and bottom stays 0. Example: with both
        // frame metrics 4 and padding 4, an 800x600 window gets client_rect {8, 8, 784, 584}.
        const int padded = GetSystemMetrics(SM_CXPADDEDBORDER);
        if (!IsZoomed(hwnd)) {
            left = right = GetSystemMetrics(SM_CXFRAME) + padded;
            top = bottom = GetSystemMetrics(SM_CYFRAME) + padded;
        } else {
            left = right = top = padded;
        }
    }
    const int w = window_rect.w, h = window_rect.h;
    client_rect = {left, top, w - left - right, h - top - bottom};

    if (size_frame) {
        // The eight zones are created once and their hit codes never change. Only their rectangles
        // are refreshed on each size.
        if (zones.empty()) {
            for (int code :
                 {HTTOPLEFT, HTTOPRIGHT, HTBOTTOMRIGHT, HTBOTTOMLEFT, HTLEFT, HTTOP, HTRIGHT, HTBOTTOM})
                zones.push_back({0, 0, 0, 0, code});
        }
        // Corners come before the full-length edge strips because the strips overlap them, and
        // zone_at returns the first zone that contains the point. Entry i pairs with the i-th hit
        // code pushed above.
        const rect r[8] = {{0, 0, left, top},
                           {w - right, 0, right, top},
                           {w - right, h - bottom, right, bottom},
                           {0, h - bottom, left, bottom},
                           {0, 0, left, h},
                           {0, 0, w, top},
                           {w - right, 0, right, h},
                           {0, h - bottom, w, bottom}};
        for (size_t i = 0; i < zones.size() && i < 8; ++i) {
            zones[i].x = r[i].x;
            zones[i].y = r[i].y;
            zones[i].w = r[i].w;
            zones[i].h = r[i].h;
        }
    }

    if (root) {
        root->update_layout(client_rect);
        // A hidden root is laid out but not repainted.
        if (root->visible && hwnd) {
            const RECT cr{client_rect.x, client_rect.y, client_rect.x + client_rect.w,
                          client_rect.y + client_rect.h};
            InvalidateRect(hwnd, &cr, FALSE);
        }
    }
}

// Returns a pointer into zones, valid until zones is next cleared or grown.
const nc_zone* win_ui_mgr::zone_at(int x, int y) const
{
    for (const nc_zone& z : zones) {
        if (inside(z, x, y))
            return &z;
    }
    return nullptr;
}

// Exceptions from handle are logged and swallowed, so none crosses the window procedure. The
// result is then 0, and *handled keeps whatever was set before the throw.
LRESULT win_ui_mgr::on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool* handled)
{
    // After a read failure *handled is never set, so every message goes on to the caller's own
    // handling.
    if (!error.empty())
        return 0;
    try {
        return handle(msg, wparam, lparam, handled);
    } catch (const std::exception& e) {
        log_printf("ui message 0x%x failed: %s", msg, e.what());
    } catch (...) {
        log_printf("ui message 0x%x failed: unknown exception", msg);
    }
    return 0;
}

// Only paint, non-client sizing, hit tests that land on a zone or an element, and whatever the
// tree marks during mouse set *handled. Every other case returns 0 with *handled untouched.
LRESULT win_ui_mgr::handle(UINT msg, WPARAM wparam, LPARAM lparam, bool* handled)
{
    switch (msg) {
        case WM_MOVE:
            // A move needs only the new origin; the layout is kept.
            update_layout(false);
            return 0;
        case WM_SIZE:
            update_layout(true);
            return 0;
        case WM_WINDOWPOSCHANGED:
            // A layered window shows nothing until it is painted, and what was
            // invalidated while it was hidden may be dropped (Wine): paint once
            // more whenever it is shown.
            if (reinterpret_cast<const WINDOWPOS*>(lparam)->flags & SWP_SHOWWINDOW)
                InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(hwnd, &ps);
            if (hdc)
                paint(hdc);
            // EndPaint runs even when BeginPaint gave no DC. The whole window is repainted
            // whatever the update region.
            EndPaint(hwnd, &ps);
            *handled = true;
            return 0;
        }
        // For a top-level window, returning 0 when wparam is set makes the client area the whole
        // window, so the skin draws its own frame. When wparam is 0, the default handling applies.
        case WM_NCCALCSIZE:
            if (child)
                return 0;
            *handled = true;
            return wparam ? 0 : DefWindowProcW(hwnd, msg, 0, lparam);
        case WM_NCHITTEST: {
            if (child)
                return 0;
            // Screen coordinates become window coordinates through window_rect. Zones are checked
            // before the tree, so borders resize even over elements.
            const int x = GET_X_LPARAM(lparam) - window_rect.x;
            const int y = GET_Y_LPARAM(lparam) - window_rect.y;
            if (const nc_zone* z = zone_at(x, y)) {
                *handled = true;
                return z->hit_code;
            }
            if (root) {
                // Only a positive code from the tree is answered; 0 or less leaves the default hit
                // testing to the caller.
                const int code = root->hit_test(x, y);
                if (code > 0) {
                    *handled = true;
                    return code;
                }
            }
            return 0;
        }
        case WM_NCMOUSEMOVE:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONUP:
        case WM_NCLBUTTONDBLCLK:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_NCMOUSELEAVE:
        case WM_MOUSELEAVE:
            mouse(msg, lparam, handled);
            return 0;
        case WM_CAPTURECHANGED:
            // The mouse went elsewhere. A press whose button is still held
            // stays: its release, when it comes here, decides on the click.
            // (Under Wine repainting a pressed layered window takes the
            // capture away.) A stale press ends at the next press.
            if (reinterpret_cast<HWND>(lparam) != hwnd && !(GetKeyState(VK_LBUTTON) & 0x8000))
                win_ui_button::end_press(nullptr);
            return 0;
        case WM_ELEM_UPDATE: {
            // The element may have been deleted since it posted.
            auto* e = reinterpret_cast<win_ui_elem*>(lparam);
            // is_live guards the pointer before it is dereferenced. The hwnd check keeps elements
            // that belong to other windows out.
            if (win_ui_elem::is_live(e) && e->hwnd == hwnd)
                e->on_posted();
            return 0;
        }
        default:
            return 0;
    }
}

// Maps each message to one mouse code; non_client marks the variants whose lparam is in screen
// coordinates. Example: WM_NCLBUTTONDOWN at screen (110, 220), over a window at (100, 200),
// reaches the tree as a down at (10, 20).
void win_ui_mgr::mouse(UINT msg, LPARAM lparam, bool* handled)
{
    int code = 0;
    bool non_client = false;
    switch (msg) {
        case WM_NCLBUTTONDOWN:
            non_client = true;
            [[fallthrough]];
        case WM_LBUTTONDOWN:
            code = mouse_code::down;
            break;
        case WM_NCMOUSEMOVE:
            non_client = true;
            [[fallthrough]];
        case WM_MOUSEMOVE:
            // GetKeyState gives the button state as of this message, so a move with the left
            // button held becomes a drag.
            code = (GetKeyState(VK_LBUTTON) & 0x8000) ? mouse_code::drag : mouse_code::move;
            break;
        case WM_NCLBUTTONUP:
            non_client = true;
            [[fallthrough]];
        case WM_LBUTTONUP:
            code = mouse_code::up;
            break;
        case WM_NCMOUSELEAVE:
            // Windows ends tracking when it sends a leave message. Clearing the flag makes the
            // next move request tracking again.
            tracking_nc_ = false;
            code = mouse_code::leave;
            break;
        case WM_MOUSELEAVE:
            tracking_client_ = false;
            code = mouse_code::leave;
            break;
        case WM_NCLBUTTONDBLCLK:
            non_client = true;
            code = mouse_code::nc_dblclk;
            break;
        default:
            return;
    }

    // Without a request Windows never sends the leave messages.
    if (hwnd && (msg == WM_MOUSEMOVE || msg == WM_NCMOUSEMOVE)) {
        // The client and non-client areas are tracked separately, because TME_NONCLIENT asks only
        // for WM_NCMOUSELEAVE.
        bool& tracking = non_client ? tracking_nc_ : tracking_client_;
        if (!tracking) {
            TRACKMOUSEEVENT tme{sizeof(tme), static_cast<DWORD>(TME_LEAVE | (non_client ? TME_NONCLIENT : 0)),
                                hwnd, 0};
            // If TrackMouseEvent fails, the flag stays false and the next move retries.
            tracking = TrackMouseEvent(&tme) != FALSE;
        }
    }

    int x = GET_X_LPARAM(lparam);
    int y = GET_Y_LPARAM(lparam);
    if (non_client) {
        x -= window_rect.x;
        y -= window_rect.y;
    }
    if (code == mouse_code::leave)
        x = y = -0x7fff;  // the leave messages carry no position

    // Every press starts afresh; the button that takes it becomes the owner.
    if (code == mouse_code::down || code == mouse_code::nc_dblclk)
        win_ui_button::end_press(nullptr);
    // A press on a resize border belongs to the system's sizing, not to an
    // element that happens to lie beneath it.
    const bool zone_press = (code == mouse_code::down || code == mouse_code::nc_dblclk) && zone_at(x, y);
    if (root && !zone_press)
        root->on_mouse_event(code, x, y, handled);
    // The release ends the press only after the tree has seen it, so the owning button can still
    // act on the up.
    if (code == mouse_code::up)
        win_ui_button::end_press(hwnd);
}

void win_ui_mgr::render(Gdiplus::Graphics& g)
{
    // Clear sets every pixel, alpha included, so areas no element covers take the clear colour's
    // transparency.
    g.Clear(clear);
    if (!root)
        return;
    // The client rect is the outermost clip, so elements cannot draw over the resize borders.
    clip_stack clips;
    clips.push(g, client_rect);
    root->paint(g, clips);
    clips.pop(g);
}

// Renders into a top-down 32-bit DIB. A top-level window hands it to UpdateLayeredWindow with
// per-pixel alpha; a child window copies it onto its own DC.
void win_ui_mgr::paint(HDC hdc)
{
    if (!IsWindowVisible(hwnd))
        return;
    // A top-level window uses window_rect, so the surface also covers the borders; a child uses
    // its client size.
    int w = window_rect.w, h = window_rect.h;
    RECT cr{};
    if (child) {
        GetClientRect(hwnd, &cr);
        w = cr.right - cr.left;
        h = cr.bottom - cr.top;
    }
    if (w <= 0 || h <= 0)
        return;

    raii::window_dc wdc(child ? hwnd : nullptr);
    HDC ref = child ? wdc.get() : hdc;
    // Top-down DIB wrapped as a premultiplied bitmap: the alpha that GDI+
    // writes is what UpdateLayeredWindow expects.
    utils::dib_dc dib(ref, w, -h);
    if (!dib || !dib.bits())
        return;
    {
        // Stride w * 4 matches 32-bit DIB rows, which need no padding. The inner scope destroys g
        // and surface before the bits are used.
        Gdiplus::Bitmap surface(w, h, w * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(dib.bits()));
        Gdiplus::Graphics g(&surface);
        render(g);
    }
    // GdiFlush completes pending GDI work on the DIB before it is read.
    GdiFlush();

    if (!child) {
        SIZE size{w, h};
        POINT src{0, 0};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        // The null destination point keeps the window where it is. With AC_SRC_ALPHA and constant
        // alpha 255, the surface's own premultiplied alpha alone decides transparency.
        UpdateLayeredWindow(hwnd, hdc, nullptr, &size, dib.dc(), &src, 0, &blend, ULW_ALPHA);
    } else {
        SetStretchBltMode(wdc.get(), HALFTONE);
        // Here w and h equal the client size, so the stretch copies 1:1.
        StretchBlt(wdc.get(), 0, 0, cr.right, cr.bottom, dib.dc(), 0, 0, w, h, SRCCOPY);
    }
}

}  // namespace ui
