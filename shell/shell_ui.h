#pragma once
// The skin of a game shell window and its tabs: title bar buttons, the tab
// strip (one tab per browser window), placement of the browser window on
// display, page titles and icons, and whether and how a window may close.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class svr_cfgs;

namespace ui {
class win_ui_mgr;
class win_ui_tabs;
class win_ui_elem;
}  // namespace ui

namespace shell {

class shell_ui : public std::enable_shared_from_this<shell_ui> {
public:
    shell_ui(std::shared_ptr<svr_cfgs> cfgs, bool web_game, int kind);
    ~shell_ui();
    shell_ui(const shell_ui&) = delete;
    shell_ui& operator=(const shell_ui&) = delete;

    void create(HWND hwnd, const std::filesystem::path& base_dir, const std::wstring& title);
    LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool* handled);

    // A browser window joins or leaves this shell.
    void add_tab(HWND browser);
    void remove_tab(HWND browser);
    void set_title(HWND browser, const std::string& utf8_title);
    void set_icon(HWND browser, int w, int h, const char* data);

    // With "page-tabs" the number of tabs; without, 1 once a browser window
    // was added.
    int tab_count() const;
    // The browser windows of this shell, in tab order.
    std::vector<HWND> browsers() const;
    // Whether browser is one of this shell's browser windows.
    bool holds(HWND browser) const;
    // Whether a further browser window would be a second one.
    bool holds_any() const;

    void layout_client_area(bool hide, int tab_index);
    void close_all_tabs();
    void request_close(HWND target);

    // Asks the Yes/No question of the "prompt" close mode; MessageBoxW unless
    // replaced (tests).
    std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption)> ask;

    std::shared_ptr<ui::win_ui_mgr> ui_mgr;
    RECT client_rect{};
    ui::win_ui_tabs* tabs = nullptr;
    HWND hwnd = nullptr;
    int selected = -1;
    std::int64_t next_close_time = 0;
    RECT placed_rect{};
    bool web_game = false;
    std::filesystem::path base_dir;
    int kind = 0;
    HWND current = nullptr;
    std::set<HWND> approved;
    std::shared_ptr<svr_cfgs> cfgs;

private:
    bool owned_mode() const;
    int tab_index_of(HWND browser) const;
    ui::win_ui_elem* tab_of(HWND browser) const;
    void bind_tab_close(ui::win_ui_elem* tab);
    void on_tab_close_click(ui::win_ui_elem* button);
    void approve_and_close(HWND target);
    void delete_retired();
    void download_icon(HWND browser, const std::string& url);

    bool ever_added_ = false;
    bool closing_ = false;   // an approved WM_CLOSE is taking the window down
    int handler_depth_ = 0;  // inside a click handler of this skin
    // Tabs taken out of the strip; deleted from the next timer message, when no
    // handler of theirs can still be running.
    std::vector<std::unique_ptr<ui::win_ui_elem>> retired_;
};

// The layout of the shell skin for a window kind, from [shell-skin].
std::string shell_layout_name(const svr_cfgs* cfgs, int kind);

// A favicon file name that no other download of this process or another shares.
std::string unique_favicon_name();

}  // namespace shell
