/*
 * Checks shell::set_window_icon on a hidden STATIC popup window, for both the big and the small
 * icon slots. Setting a second icon must replace the first and free the old handle. A file that is
 * not an icon must return false and leave the current icon and its handle in place.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/win_handle.h"
#include "launcher/start_loader.h"
#include "tests/unit/icon_file.h"
#include "tests/unit/support/temp_folder.h"

namespace {

using test_icons::is_icon;

TEST(WindowIcon, AReplacedIconIsFreedAndABadFileChangesNothing)
{
    test_support::temp_folder dir;
    const auto first_file = dir.path() / L"first.ico";
    const auto second_file = dir.path() / L"second.ico";
    const auto bad_file = dir.path() / L"bad.ico";
    // Two different icon files make the second handle differ from the first. A third file holds
    // plain text that cannot load as an icon.
    test_icons::write_icon(first_file, 0xFF3CB371u);
    test_icons::write_icon(second_file, 0xFFC04040u);
    std::ofstream(bad_file, std::ios::binary) << "not an icon";
    raii::unique_hwnd wnd(CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                          GetModuleHandleW(nullptr), nullptr));
    ASSERT_TRUE(wnd);
    const HINSTANCE instance = GetModuleHandleW(nullptr);

    for (WPARAM which : {WPARAM{ICON_BIG}, WPARAM{ICON_SMALL}}) {
        SCOPED_TRACE(which == ICON_BIG ? "big" : "small");
        // Reads the window's own handle for the current slot with WM_GETICON, not a value kept by
        // set_window_icon.
        auto shown = [&] { return reinterpret_cast<HICON>(SendMessageW(wnd.get(), WM_GETICON, which, 0)); };
        ASSERT_TRUE(shell::set_window_icon(instance, wnd.get(), first_file, which));
        const HICON first = shown();
        ASSERT_TRUE(is_icon(first));

        ASSERT_TRUE(shell::set_window_icon(instance, wnd.get(), second_file, which));
        const HICON second = shown();
        EXPECT_NE(second, first);
        EXPECT_TRUE(is_icon(second));
        // Once replaced, the first handle must no longer be a valid icon, which shows the function
        // destroyed it.
        EXPECT_FALSE(is_icon(first)) << "the icon no window shows any more is freed";

        // The failed load must leave the second icon shown and still valid.
        EXPECT_FALSE(shell::set_window_icon(instance, wnd.get(), bad_file, which));
        EXPECT_EQ(shown(), second);
        EXPECT_TRUE(is_icon(second));
    }
}

}  // namespace
