/*
 * Maps [shell] strings to window kinds and close modes; any other string, or an empty one, gives
 * kind_other or close_at_once. It also makes the shell's window-free decisions about where browser
 * windows go, what a new-window request leads to and which tab is selected after one leaves.
 */
#include "shell/shell_rules.h"

namespace shell {

int parse_window_kind(const std::string& shell_type)
{
    if (shell_type == "fixed")
        return kind_fixed;
    if (shell_type == "normal")
        return kind_normal;
    if (shell_type == "normal-tabs")
        return kind_normal_tabs;
    return kind_other;
}

int parse_close_mode(const std::string& shell_close_type)
{
    if (shell_close_type == "unable")
        return close_unable;
    if (shell_close_type == "prompt")
        return close_prompt;
    return close_at_once;
}

bool uses_child_windows(bool web_game, int os_major)
{
    return web_game && os_major >= 12;
}

std::uint32_t host_window_style(bool web_game, int os_major)
{
    return uses_child_windows(web_game, os_major) ? host_style_child : host_style_owned;
}

new_window_action decide_new_window(bool handled_on_entry, const std::string& filter, const std::string& url,
                                    bool owner_is_tab_window, int owner_kind)
{
    // An unhandled request goes on only when a non-empty filter occurs in url: filter "abc" with
    // url "xabcx" passes, while an empty filter ignores every unhandled one.
    if (!handled_on_entry && (filter.empty() || url.find(filter) == std::string::npos))
        return new_window_action::ignore;
    if (!owner_is_tab_window && owner_kind == kind_fixed)
        return new_window_action::open_in_tab_window;
    return new_window_action::record_game_window;
}

int selection_after_removal(int selected, int removed, int remaining)
{
    if (remaining <= 0)
        return -1;
    if (selected < 0)
        return -1;
    if (removed < selected)
        return selected - 1;
    if (removed > selected)
        return selected;
    // The removed tab was the selected one. Selected 2, removed 2, remaining 3 gives 1; selected
    // 0, removed 0 gives 0, the tab that is now first.
    return removed > 0 ? removed - 1 : 0;
}

}  // namespace shell
