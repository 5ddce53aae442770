/*
 * Tests that a loader_ui built on a layered popup window from a JSON skin binds its tip text, its
 * progress bar and its close button, and stays quiet when pieces are missing. Before each test,
 * SetUp writes one skin holding three layouts ("fixed", "boxed", "bare") into a fresh temp folder.
 * make() builds a loader_ui from that skin by layout name, with a sprites folder that is never
 * created. The tests then check the bound members and raise element events by hand.
 */
#include "shell/loader_ui.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/unit/support/temp_folder.h"

namespace {

class LoaderUi : public testing::Test {
protected:
    void SetUp() override
    {
        // A 300x200 popup of the STATIC class; the ASSERT ends SetUp early, so a failed creation
        // fails the test instead of passing a null window on.
        wnd = CreateWindowExW(WS_EX_LAYERED, L"STATIC", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(wnd, nullptr);
        skin = dir.path() / L"loader_ui.json";
        // Written in binary so the JSON reaches the loader byte for byte, including the non-ASCII
        // tip text used later.
        std::ofstream(skin, std::ios::binary) << R"({
          "fixed": {"win-style": "fixed", "win-size": {"w": 320, "h": 200}, "elems": [
            {"id": "tip", "type": "text", "rect": {"x": 10, "y": 10, "w": 200, "h": 20}},
            {"id": "progress", "type": "progress", "color": "#ff202020",
             "rect": {"x": 10, "y": 40, "w": 200, "h": 10}},
            {"id": "close-btn", "type": "button", "rect": {"x": 280, "y": 0, "w": 20, "h": 20}}
          ]},
          "boxed": {"win-style": "fixed", "win-size": {"w": 320, "h": 200}, "elems": [
            {"id": "content", "elems": [
              {"id": "tip", "type": "text", "rect": {"x": 10, "y": 10, "w": 200, "h": 20}},
              {"id": "progress", "type": "progress", "rect": {"x": 10, "y": 40, "w": 200, "h": 10}}
            ]},
            {"id": "tip", "type": "text"},
            {"id": "close-btn", "type": "button", "rect": {"x": 280, "y": 0, "w": 20, "h": 20}}
          ]},
          "bare": {"win-style": "fixed", "win-size": {"w": 320, "h": 200}, "elems": [
            {"id": "tip", "type": "rect"}
          ]}
        })";
    }
    void TearDown() override { DestroyWindow(wnd); }

    std::shared_ptr<loader_ui> make(const std::string& name)
    {
        return std::make_shared<loader_ui>(wnd, skin, dir.path() / L"loader_ui_sprites", name,
                                           Gdiplus::Color(0));
    }

    test_support::temp_folder dir;
    std::filesystem::path skin;
    HWND wnd = nullptr;
};

TEST_F(LoaderUi, EmptyNameLoadsFixedAndBindsTheCloseButton)
{
    auto l = make("");
    ASSERT_NE(l->tip, nullptr);
    ASSERT_NE(l->progress, nullptr);
    // The bound tip is the same element the root finds by its id, not a copy.
    EXPECT_EQ(l->ui->root->find("tip"), l->tip);

    auto* close = l->ui->find("close-btn");
    ASSERT_NE(close, nullptr);
    // Clicking before on_close is set must do nothing rather than call an empty function.
    close->raise(ui::elem_event::clicked);  // no callback yet: nothing happens
    int closed = 0;
    l->on_close = [&] { ++closed; };
    // A press alone does not count as closing; only the clicked event calls on_close.
    close->raise(ui::elem_event::pressed);
    EXPECT_EQ(closed, 0);
    close->raise(ui::elem_event::clicked);
    EXPECT_EQ(closed, 1);

    l->set_tip(L"检查微端版本");
    EXPECT_EQ(l->tip->text, L"检查微端版本");
}

// In "boxed" the tip and progress are the ones nested under "content", not the rect-less top-level
// "tip", and its close button is left unbound.
TEST_F(LoaderUi, ContentHoldsTheElementsAndNoCloseButtonIsBound)
{
    auto l = make("boxed");
    auto* content = l->ui->find("content");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(l->tip, content->find("tip"));
    EXPECT_EQ(l->progress, content->find("progress"));
    int closed = 0;
    l->on_close = [&] { ++closed; };
    l->ui->find("close-btn")->raise(ui::elem_event::clicked);
    EXPECT_EQ(closed, 0);
}

// A total below one is stored as 1, and done is stored as given. The fill over 200 pixels is
// clamped to 0..200, e.g. 30/120 gives 50, 150/100 gives 200, -5/100 gives 0, and 2^40/2^41 gives
// 100 without the product overflowing.
TEST_F(LoaderUi, ProgressTotalBelowOneCountsAsOneAndTheBarIsClamped)
{
    auto l = make("fixed");
    ASSERT_NE(l->progress, nullptr);
    struct {
        int64_t done, total, pos, stored_total, fill;
    } const cases[] = {
        {5, 0, 5, 1, 200},
        {5, -3, 5, 1, 200},
        {0, 100, 0, 100, 0},
        {30, 120, 30, 120, 50},
        {150, 100, 150, 100, 200},
        {-5, 100, -5, 100, 0},
        {int64_t{1} << 40, int64_t{1} << 41, int64_t{1} << 40, int64_t{1} << 41, 100},
    };
    for (const auto& c : cases) {
        l->set_progress(c.done, c.total);
        EXPECT_EQ(l->progress->pos, c.pos);
        EXPECT_EQ(l->progress->total, c.stored_total);
        EXPECT_EQ(ui::progress_fill(200, l->progress->pos, l->progress->total), c.fill)
            << c.done << "/" << c.total;
    }
}

TEST_F(LoaderUi, MissingElementsOrSkinAreSilent)
{
    auto bare = make("bare");
    // In "bare", "tip" is a rect element, so nothing is bound and the setters below must be
    // no-ops.
    EXPECT_EQ(bare->tip, nullptr);  // an element of another kind is not the text
    EXPECT_EQ(bare->progress, nullptr);
    bare->set_progress(1, 2);
    bare->set_tip(L"x");

    auto missing = std::make_shared<loader_ui>(wnd, dir.path() / L"none.json", dir.path() / L"none", "",
                                               Gdiplus::Color(0));
    // A skin file that does not exist is reported through ui->error, not by throwing.
    EXPECT_FALSE(missing->ui->error.empty());
    EXPECT_EQ(missing->tip, nullptr);
    EXPECT_EQ(missing->progress, nullptr);
    missing->set_progress(1, 2);
    missing->set_tip(L"x");
}

}  // namespace
