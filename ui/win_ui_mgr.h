#pragma once
// Turns one window into a skinned window: loads its skin, builds the element
// tree, places the window, and translates its messages into layout, painting,
// hit testing and mouse codes.

#include "ui/gdiplus_session.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ui/layout.h"
#include "ui/win_ui_elem.h"

namespace ui {

// A resize border of a size-frame window (window coordinates).
struct nc_zone {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    int hit_code = 0;
};

class win_ui_mgr {
public:
    win_ui_mgr();
    win_ui_mgr(const win_ui_mgr&) = delete;
    win_ui_mgr& operator=(const win_ui_mgr&) = delete;

    // Loads layout ui_name of the skin file cfg_file and the sprite sheet
    // sprites_base (.png/.json) into hwnd. A file that cannot be read sets
    // `error`, which leaves the manager inert; every failure is logged.
    void load(HWND wnd, Gdiplus::Color clear_color, const std::filesystem::path& cfg_file,
              const std::string& ui_name, const std::filesystem::path& sprites_base);

    // Call first for every message of the window; when *handled is set the
    // result is the message's answer.
    LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool* handled);

    // A direct child of the root by id; null after a load error.
    win_ui_elem* find(const std::string& id);

    // Refreshes the window rectangle; when sized, also the borders, resize
    // zones and the element layout.
    void update_layout(bool sized);
    // Clears g to the clear colour and paints the tree clipped to the client rect.
    void render(Gdiplus::Graphics& g);

    HWND hwnd = nullptr;
    bool size_frame = false;
    std::string error;
    Gdiplus::Color clear{0xFF000000};
    rect window_rect;
    rect client_rect;
    std::vector<nc_zone> zones;
    std::shared_ptr<win_ui_elem> root;
    bool child = false;

private:
    void paint(HDC hdc);
    LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam, bool* handled);
    void mouse(UINT msg, LPARAM lparam, bool* handled);
    const nc_zone* zone_at(int x, int y) const;

    bool tracking_client_ = false;
    bool tracking_nc_ = false;
};

}  // namespace ui
