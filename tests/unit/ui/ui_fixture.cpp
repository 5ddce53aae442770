/*
 * Helpers for the UI tests: parse reports JSON errors as test failures, save_png picks the PNG
 * encoder from the GDI+ list, make_sheet draws and saves a sprite sheet, canvas and near_color
 * read and compare pixels, and test_window hosts a manager. The test window registers its class
 * once and stores its own pointer in the window's user data, which test_proc reads to offer each
 * message to the manager before DefWindowProcW. The destructor clears that pointer before
 * destroying the window. pump drains the thread's queue without waiting.
 */
#include "ui_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "tests/unit/support/temp_folder.h"
#include "ui/win_ui_mgr.h"

namespace ui_test {

json11::Json parse(const std::string& text)
{
    std::string err;
    auto j = json11::Json::parse(text, err);
    // EXPECT rather than ASSERT: bad text fails the test, but the caller still gets whatever
    // json11 returned.
    EXPECT_TRUE(err.empty()) << err;
    return j;
}

bool save_png(Gdiplus::Bitmap& bmp, const std::filesystem::path& file)
{
    UINT count = 0, size = 0;
    // The size is in bytes and covers the strings the ImageCodecInfo entries point to, so the
    // buffer is sized by it, not by count.
    Gdiplus::GetImageEncodersSize(&count, &size);
    std::vector<BYTE> buf(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(codecs[i].MimeType) == L"image/png")
            return bmp.Save(file.c_str(), &codecs[i].Clsid, nullptr) == Gdiplus::Ok;
    }
    // No PNG encoder listed: nothing is written.
    return false;
}

const uint32_t cell_colors[9] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF,
                                 0xFFFF00FF, 0xFF800000, 0xFF008000, 0xFF000080};

std::filesystem::path make_sheet(const std::filesystem::path& dir)
{
    ui::ensure_gdiplus();
    Gdiplus::Bitmap bmp(64, 32, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics g(&bmp);
        g.Clear(Gdiplus::Color(0, 0, 0, 0));
        const int edges[4] = {0, 10, 20, 30};
        // Row i, column j fills x = edges[j], y = edges[i]; for example i=1, j=2 paints
        // cell_colors[5] at (20,10), 10x10.
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                Gdiplus::SolidBrush b{Gdiplus::Color(cell_colors[i * 3 + j])};
                g.FillRectangle(&b, edges[j], edges[i], 10, 10);
            }
        }
        Gdiplus::SolidBrush bar{Gdiplus::Color(0xFF00A000)};
        g.FillRectangle(&bar, 40, 0, 8, 8);
        Gdiplus::SolidBrush bg{Gdiplus::Color(0xFF202020)};
        g.FillRectangle(&bg, 40, 12, 8, 8);
    }
    // Both files share this extensionless stem.
    const auto base = dir / L"sheet";
    EXPECT_TRUE(save_png(bmp, dir / L"sheet.png"));
    test_support::write_file(dir / L"sheet.json", R"({
        "box": {"x": 0, "y": 0, "w": 30, "h": 30, "border": {"l": 10, "t": 10, "r": 10, "b": 10}},
        "bar": {"x": 40, "y": 0, "w": 8, "h": 8},
        "bg": {"x": 40, "y": 12, "w": 8, "h": 8}
    })");
    return base;
}

// bmp is declared before g, so it is built first and g draws into it.
canvas::canvas(int w, int h) : bmp(w, h, PixelFormat32bppARGB), g(&bmp)
{
    g.Clear(Gdiplus::Color(0, 0, 0, 0));
}

uint32_t canvas::at(int x, int y)
{
    // A synchronous flush makes pending drawing land before the pixel read.
    g.Flush(Gdiplus::FlushIntentionSync);
    Gdiplus::Color c;
    bmp.GetPixel(x, y, &c);
    return c.GetValue();
}

bool near_color(uint32_t got, uint32_t want, int tol)
{
    // Each byte is compared on its own; got 0xFF0A0000, want 0xFF000000, tol 8: red differs by 10,
    // so false.
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((got >> shift) & 0xff), b = static_cast<int>((want >> shift) & 0xff);
        if (a - b > tol || b - a > tol)
            return false;
    }
    return true;
}

std::string hex(uint32_t argb)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", argb);
    return buf;
}

std::string narrow_path(const std::filesystem::path& p)
{
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

namespace {

LRESULT CALLBACK test_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    // Messages sent while CreateWindowExW runs come before SetWindowLongPtrW, so self is null and
    // they go to DefWindowProcW.
    auto* self = reinterpret_cast<test_window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->mgr) {
        bool handled = false;
        const LRESULT r = self->mgr->on_message(msg, wparam, lparam, &handled);
        if (handled)
            return r;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

test_window::test_window(DWORD style, HWND parent)
{
    // The static initialiser registers the class once per process.
    static const ATOM atom = [] {
        WNDCLASSEXW wc{sizeof(wc)};
        wc.lpfnWndProc = test_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ui_test_wnd";
        return RegisterClassExW(&wc);
    }();
    (void)atom;
    // Only top-level windows are layered.
    const DWORD ex = (style & WS_CHILD) ? 0 : WS_EX_LAYERED;
    hwnd_ = CreateWindowExW(ex, L"ui_test_wnd", L"test", style, 100, 50, 300, 200, parent, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    mgr = std::make_shared<ui::win_ui_mgr>();
}

test_window::~test_window()
{
    // Cleared first so messages sent during DestroyWindow no longer reach the manager.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
    mgr.reset();
}

void pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace ui_test
