#pragma once
// Process-wide owner of everything that shows web pages: loads the browser
// host library in the flavour the game asks for, opens the main game shell
// window, starts the library on it, and answers the library's callbacks
// (host windows as tabs of the right shell, titles, icons, closed windows,
// the new-window filter). Also the window procedures of the two shell classes.

#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class svr_cfgs;
class ihost_connector;

namespace browser {
class dll_api;
}

namespace shell {

class shell_wnd;

class shells_mgr {
public:
    static shells_mgr* instance();

    // Opens the main shell window on url (or [shell] main_page_url) and starts
    // the library on it; null when the window could not be made.
    shell_wnd* create(const std::filesystem::path& base_dir, const std::wstring& title,
                      std::shared_ptr<svr_cfgs>& cfgs, const std::string& url, bool hidden);
    // The live shell window that holds a browser window, or null.
    shell_wnd* find(HWND browser);
    // The same, or else a shell whose window is gone but still holds it.
    shell_wnd* find_even_closed(HWND browser);
    // Binds a window handle to its shell window (a handle reused by a new
    // window takes the new one).
    void add(HWND wnd, shell_wnd* shell);
    // Tabs over every shell window ever made, closed ones included.
    int total_tab_count() const;
    // Forgets everything: destroys the windows and releases the library (tests).
    void reset();

    static LRESULT CALLBACK parent_wnd_proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK host_wnd_proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam);

    std::shared_ptr<browser::dll_api> dll;
    std::set<HWND> game_windows;
    shell_wnd* tab_window = nullptr;
    shell_wnd* main_window = nullptr;
    std::map<HWND, shell_wnd*> shells;  // live windows only
    bool web_game = false;
    ihost_connector* connector = nullptr;
    // Browser windows made for the library so far.
    int pages_made = 0;
    // Every shell window ever made (owner of the objects; they outlive their
    // windows and keep counting their tabs).
    std::vector<std::unique_ptr<shell_wnd>> all_shells;

private:
    shells_mgr() = default;

    HWND on_create_window(void* param, const std::filesystem::path& base_dir, const std::wstring& title,
                          const std::shared_ptr<svr_cfgs>& cfgs, int kind);
    void on_new_window(HWND wnd, const std::string& url, bool* handled, const std::string& filter);
    void on_title(HWND wnd, const std::string& title);
    void on_icon(HWND wnd, int w, int h, const char* data);
    void on_closed(HWND wnd);
};

}  // namespace shell
