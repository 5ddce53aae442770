#pragma once
// The loading window: the main window dressed with a skin that shows the
// loader's status text and progress, and maybe a close button.

#include <windows.h>

#include "ui/gdiplus_session.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ui/win_ui_mgr.h"
#include "ui/win_ui_progress.h"
#include "ui/win_ui_text.h"

class loader_ui {
public:
    // An empty ui_name loads the layout "fixed". A skin that fails to load
    // leaves tip and progress null; the run goes on without them.
    loader_ui(HWND wnd, const std::filesystem::path& cfg_file, const std::filesystem::path& sprites_base,
              const std::string& ui_name, Gdiplus::Color clear);
    loader_ui(const loader_ui&) = delete;
    loader_ui& operator=(const loader_ui&) = delete;

    // A total below 1 counts as 1; the bar draws done clamped to the total.
    void set_progress(int64_t done, int64_t total);

    // Writes the status text; nothing without a "tip" element.
    void set_tip(const std::wstring& text);

    std::shared_ptr<ui::win_ui_mgr> ui;
    ui::win_ui_text* tip = nullptr;
    ui::win_ui_progress* progress = nullptr;
    std::function<void()> on_close;  // what the close button does; nothing while empty
};
