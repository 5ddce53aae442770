#pragma once
// Helpers of the toolkit's tests: scratch folders, a generated sprite sheet,
// pixel reads, and a bare layered window driven by a skin manager.

#include "ui/gdiplus_session.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/json11.h"

namespace ui {
class win_ui_mgr;
}

namespace ui_test {

json11::Json parse(const std::string& text);
bool save_png(Gdiplus::Bitmap& bmp, const std::filesystem::path& file);

// The nine colours of the "box" entry's cells, row by row (ARGB, opaque).
extern const uint32_t cell_colors[9];
// Writes <dir>/sheet.png and sheet.json and returns the base path. Entries:
// "box" 30x30 at (0,0) with 10-pixel borders, each cell one of cell_colors;
// "bar" 8x8 at (40,0), solid 0xFF00A000 without border; "bg" 8x8 at (40,12),
// solid 0xFF202020.
std::filesystem::path make_sheet(const std::filesystem::path& dir);

// A transparent 32-bit canvas and a Graphics on it.
struct canvas {
    canvas(int w, int h);
    uint32_t at(int x, int y);
    Gdiplus::Bitmap bmp;
    Gdiplus::Graphics g;
};

// Channels within tol of each other.
bool near_color(uint32_t got, uint32_t want, int tol = 24);
std::string hex(uint32_t argb);
// A path as UTF-8 text.
std::string narrow_path(const std::filesystem::path& p);

// A hidden captionless layered window whose procedure hands every message to
// the manager first.
class test_window {
public:
    explicit test_window(DWORD style = WS_POPUP, HWND parent = nullptr);
    ~test_window();
    HWND hwnd() const { return hwnd_; }
    std::shared_ptr<ui::win_ui_mgr> mgr;

private:
    HWND hwnd_ = nullptr;
};

// Dispatches what is queued for the thread.
void pump();

}  // namespace ui_test
