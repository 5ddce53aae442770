#include <gtest/gtest.h>

#include "foundation/com_win.h"
#include "shell/browser_dll_api.h"
#include "shell_fixture.h"

namespace {

using shell_test::events;
using shell_test::launcher_dir;

std::filesystem::path copy_variant(const launcher_dir& dir, const std::string& which)
{
    const auto dest = dir.path() / L"libs" / L"cef" / L"webhost_cef.dll";
    std::filesystem::create_directories(dest.parent_path());
    std::filesystem::copy_file(shell_test::stand_in_dll(which), dest,
                               std::filesystem::copy_options::overwrite_existing);
    return dest;
}

TEST(DllApi, MissingLibraryLeavesEverythingNull)
{
    launcher_dir dir(false, false);
    browser::dll_api api(dir.path() / L"libs" / L"cef" / L"webhost_cef.dll");
    EXPECT_EQ(api.module.get(), nullptr);
    EXPECT_EQ(api.browser_init, nullptr);
    EXPECT_EQ(api.browser_wnd_proc, nullptr);
    EXPECT_EQ(api.browser_window_open_ex, nullptr);
    EXPECT_EQ(api.browser_release_ex, nullptr);
    EXPECT_EQ(api.browser_other_run, nullptr);
    bool created = false;
    // With no library, init still stores the callbacks but calls nothing, so the create callback
    // never runs.
    api.init(GetModuleHandleW(nullptr), nullptr, "http://x/",
             [&](void*) {
                 created = true;
                 return HWND{};
             },
             {}, {}, {}, {});
    EXPECT_FALSE(created);
    EXPECT_TRUE(api.create_window_cb);
}

TEST(DllApi, ResolvesTheFiveExportsOfEitherFlavour)
{
    launcher_dir dir;
    for (const char* f : {"cef", "ie"}) {
        browser::dll_api api(dir.path() / L"libs" / f / (std::string("webhost_") + f + ".dll"));
        EXPECT_NE(api.module.get(), nullptr) << f;
        EXPECT_NE(api.browser_init, nullptr) << f;
        EXPECT_NE(api.browser_wnd_proc, nullptr) << f;
        EXPECT_NE(api.browser_window_open_ex, nullptr) << f;
        EXPECT_NE(api.browser_release_ex, nullptr) << f;
        EXPECT_NE(api.browser_other_run, nullptr) << f;
    }
}

TEST(DllApi, WithoutBrowserInitInitKeepsTheCallbacksAndCallsNothing)
{
    launcher_dir dir(false, false);
    {
        browser::dll_api api(copy_variant(dir, "no_init"));
        ASSERT_NE(api.module.get(), nullptr);
        EXPECT_EQ(api.browser_init, nullptr);
        EXPECT_NE(api.browser_other_run, nullptr);
        int titles = 0;
        api.init(
            GetModuleHandleW(nullptr), nullptr, "http://x/", [](void*) { return HWND{}; }, {},
            [&](HWND, const std::string&) { ++titles; }, {}, {});
        EXPECT_TRUE(api.title_cb);
        // The callback is reached through the static forwarder with the api as user pointer, the
        // way the library would call it.
        browser::dll_api::on_title(&api, nullptr, "t");
        EXPECT_EQ(titles, 1);
    }
    // Destroying the api calls browser_release_ex even though browser_init was never present, and
    // that is the only traced call.
    const auto trace = dir.trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0]["ev"].string_value(), "browser_release_ex");
}

TEST(DllApi, NullTextsReadAsEmptyAndANullHandledIsNotWritten)
{
    launcher_dir dir(false, false);
    browser::dll_api api(dir.path() / L"none.dll");
    std::vector<std::string> seen;
    bool handled_seen = true;
    api.init(
        GetModuleHandleW(nullptr), nullptr, "", [](void*) { return HWND{}; },
        [&](HWND, const std::string& url, bool* handled) {
            seen.push_back("url:" + url);
            ASSERT_NE(handled, nullptr);
            handled_seen = *handled;
            *handled = true;
        },
        [&](HWND, const std::string& title) { seen.push_back("title:" + title); }, {}, {});

    // A null title arrives as an empty string. A null handled pointer is replaced by a local one
    // set to false, which the callback sees and may write without anything reaching the caller.
    browser::dll_api::on_title(&api, nullptr, nullptr);
    browser::dll_api::on_new_window(&api, nullptr, nullptr, nullptr);
    EXPECT_FALSE(handled_seen);
    bool handled = false;
    browser::dll_api::on_new_window(&api, nullptr, "http://g/", &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(seen, (std::vector<std::string>{"title:", "url:", "url:http://g/"}));

    // Calls for an unknown (null) user go nowhere.
    browser::dll_api::on_title(nullptr, nullptr, "x");
    EXPECT_EQ(browser::dll_api::on_create_window(nullptr, nullptr), nullptr);
    EXPECT_EQ(seen.size(), 3u);
}

// Declared with BROWSER_CALL to match the function type that on_quit takes. It returns a fixed
// number so the test can recognise it.
int BROWSER_CALL handed_over()
{
    return 17;
}

TEST(DllApi, QuitPostsTheHandOverToThisThread)
{
    MSG m;
    // Drains stale hand-over messages so that the check below sees only the message on_quit posts.
    while (PeekMessageW(&m, nullptr, com_win::WM_HANDOVER, com_win::WM_HANDOVER, PM_REMOVE)) {
    }
    browser::dll_api::on_quit(&handed_over);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, com_win::WM_HANDOVER, com_win::WM_HANDOVER, PM_REMOVE));
    // A null hwnd means the message went to the thread, not to a window. The function itself
    // travels through com_win::handover_fn, which is cleared afterwards so later tests start
    // clean.
    EXPECT_EQ(m.hwnd, nullptr);
    ASSERT_TRUE(com_win::handover_fn);
    EXPECT_EQ(com_win::handover_fn(), 17);
    com_win::handover_fn = nullptr;
}

TEST(DllApi, ReleasesOnceWhetherExplicitOrByTheDestructor)
{
    launcher_dir dir;
    const auto dll = dir.path() / L"libs" / L"cef" / L"webhost_cef.dll";
    {
        browser::dll_api api(dll);
        ASSERT_NE(api.module.get(), nullptr);
        // release unloads the module and nulls the exports. The destructor that follows must not
        // call browser_release_ex a second time, and the trace count checks this.
        api.release();
        EXPECT_EQ(api.module.get(), nullptr);
        EXPECT_EQ(api.browser_wnd_proc, nullptr);
        EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr);
    }
    EXPECT_EQ(events(dir.trace(), "browser_release_ex").size(), 1u);
}

}  // namespace
