/*
 * Table tests for the pure rule functions in shell_rules: parsing window-kind and close-mode
 * strings, choosing a host window style from game type and OS major version, deciding how a
 * new-window request is handled, and choosing the selected tab after one is removed. Each row
 * feeds one call, and the failure message names the row's inputs.
 */
#include <gtest/gtest.h>

#include "shell/shell_rules.h"

namespace {

using shell::new_window_action;

// Only the three exact names map to a kind; case changes, trailing spaces, partial names and the
// empty string all give kind_other.
TEST(ShellRules, WindowKindComparesExactly)
{
    const struct {
        const char* text;
        int kind;
    } rows[] = {{"fixed", shell::kind_fixed},   {"Fixed", shell::kind_other},
                {"normal", shell::kind_normal}, {"normal-tabs", shell::kind_normal_tabs},
                {"", shell::kind_other},        {"normal ", shell::kind_other},
                {"tabs", shell::kind_other}};
    for (const auto& r : rows)
        EXPECT_EQ(shell::parse_window_kind(r.text), r.kind) << '"' << r.text << '"';
}

// Anything other than exactly "unable" or "prompt", including "Prompt" and the empty string,
// closes at once.
TEST(ShellRules, CloseModeComparesExactly)
{
    EXPECT_EQ(shell::parse_close_mode("unable"), shell::close_unable);
    EXPECT_EQ(shell::parse_close_mode("prompt"), shell::close_prompt);
    EXPECT_EQ(shell::parse_close_mode("Prompt"), shell::close_at_once);
    EXPECT_EQ(shell::parse_close_mode(""), shell::close_at_once);
}

// Child style appears only for a web game on major versions 12 and 13 among the rows; versions 10
// and 6, and every non-game, get the owned style, and uses_child_windows must agree with the
// style.
TEST(ShellRules, HostWindowStyleByGameAndSystem)
{
    const struct {
        bool web_game;
        int os_major;
        std::uint32_t style;
    } rows[] = {
        {true, 12, shell::host_style_child},  {true, 13, shell::host_style_child},
        {true, 10, shell::host_style_owned},  {true, 6, shell::host_style_owned},
        {false, 12, shell::host_style_owned}, {false, 10, shell::host_style_owned},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(shell::host_window_style(r.web_game, r.os_major), r.style)
            << r.web_game << " " << r.os_major;
        EXPECT_EQ(shell::uses_child_windows(r.web_game, r.os_major), r.style == shell::host_style_child);
    }
    // Pins both constants to their exact values.
    EXPECT_EQ(shell::host_style_child, 0x50000000u);
    EXPECT_EQ(shell::host_style_owned, 0x16000000u);
}

// The filter is a case-sensitive substring test on the URL; when it matches, a fixed owner that is
// not a tab window opens in the tab window, and every other owner records a game window.
TEST(ShellRules, NewWindowFilter)
{
    const struct {
        bool handled;
        const char* filter;
        const char* url;
        bool owner_is_tab_window;
        int owner_kind;
        new_window_action want;
    } rows[] = {
        // Without the handled mark only a URL holding the filter counts.
        {false, "", "http://g/game.html", false, shell::kind_fixed, new_window_action::ignore},
        {false, "game", "http://g/other.html", false, shell::kind_fixed, new_window_action::ignore},
        {false, "Game", "http://g/game.html", false, shell::kind_fixed, new_window_action::ignore},
        {false, "game", "http://g/game.html", false, shell::kind_fixed,
         new_window_action::open_in_tab_window},
        {false, "game", "http://g/game.html", true, shell::kind_fixed, new_window_action::record_game_window},
        {false, "game", "http://g/game.html", false, shell::kind_normal,
         new_window_action::record_game_window},
        {false, "game", "http://g/game.html", false, shell::kind_normal_tabs,
         new_window_action::record_game_window},
        {false, "game", "http://g/game.html", false, shell::kind_other,
         new_window_action::record_game_window},
        // Marked handled on entry: the filter is not consulted.
        {true, "", "http://g/other.html", false, shell::kind_fixed, new_window_action::open_in_tab_window},
        {true, "game", "http://g/other.html", false, shell::kind_normal,
         new_window_action::record_game_window},
        {true, "game", "http://g/other.html", true, shell::kind_normal_tabs,
         new_window_action::record_game_window},
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::decide_new_window(r.handled, r.filter, r.url, r.owner_is_tab_window, r.owner_kind),
                  r.want)
            << r.handled << " '" << r.filter << "' " << r.url << " tabwnd=" << r.owner_is_tab_window
            << " kind=" << r.owner_kind;
}

// The new selection is an index into the remaining tabs, or -1 when none remain; e.g. selected 2
// with tab 0 removed leaves that tab at index 1.
TEST(ShellRules, SelectionAfterRemoval)
{
    const struct {
        int selected, removed, remaining, want;
    } rows[] = {
        {1, 1, 2, 0},   // the selected middle of three: the one before
        {0, 0, 2, 0},   // the selected first: the new first
        {2, 2, 2, 1},   // the selected last
        {2, 0, 2, 1},   // a tab before the selection: the same tab, one place left
        {0, 2, 2, 0},   // a tab after it: unchanged
        {0, 0, 0, -1},  // the only tab
    };
    for (const auto& r : rows)
        EXPECT_EQ(shell::selection_after_removal(r.selected, r.removed, r.remaining), r.want)
            << r.selected << " " << r.removed << " " << r.remaining;
}

}  // namespace
