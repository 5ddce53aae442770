#pragma once
// Decisions of the game shell windows that need no window: window kind, close
// mode, placement of browser windows, the new-window filter and the tab that
// is selected after a removal.

#include <cstdint>
#include <string>

namespace shell {

// [shell] shell_type, compared exactly.
enum window_kind : int { kind_other = 0, kind_fixed = 1, kind_normal = 2, kind_normal_tabs = 3 };
int parse_window_kind(const std::string& shell_type);

// [shell] shell_close_type, compared exactly.
enum close_mode : int { close_at_once = 0, close_unable = 1, close_prompt = 2 };
int parse_close_mode(const std::string& shell_close_type);

// Browser windows are children of their shell for a web game on a system of
// major version 12 or more; otherwise owned top-level windows placed in
// screen coordinates ("owned mode").
bool uses_child_windows(bool web_game, int os_major);

// Creation style of a browser host window.
constexpr std::uint32_t host_style_child = 0x50000000;  // WS_CHILD | WS_VISIBLE
constexpr std::uint32_t host_style_owned = 0x16000000;  // WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
std::uint32_t host_window_style(bool web_game, int os_major);

// What a page's request for a new window leads to.
enum class new_window_action {
    ignore,              // left to the library
    open_in_tab_window,  // taken: reopened through the library, lands in the tab window
    record_game_window,  // left to the library; the requesting window counts as a game window
};
// handled_on_entry: the library already marked the request handled; filter:
// [shell] jump_game_url (plain, case-sensitive substring of url).
new_window_action decide_new_window(bool handled_on_entry, const std::string& filter, const std::string& url,
                                    bool owner_is_tab_window, int owner_kind);

// The selected tab after tab `removed` left a strip whose selection was
// `selected` (-1: none) and which now holds `remaining` tabs: the same tab
// stays selected; when the removed one was selected, the tab before it (the
// new first when it was first); -1 when no tab is left.
int selection_after_removal(int selected, int removed, int remaining);

}  // namespace shell
