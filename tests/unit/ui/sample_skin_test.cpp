// The generated sample skin serves the ids and layouts that the loading and
// shell windows look for, and names only sprites that its sheets have.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "foundation/win_handle.h"
#include "ui/win_ui_button.h"
#include "ui/win_ui_image.h"
#include "ui/win_ui_mgr.h"
#include "ui/win_ui_progress.h"
#include "ui/win_ui_tabs.h"
#include "ui/win_ui_text.h"
#include "ui_fixture.h"

namespace {

std::filesystem::path skin_dir()
{
    // The folder comes from a build-time macro.
    std::string dir = UI_SAMPLE_SKIN_DIR;
    if (!dir.empty() && dir[0] == '/')
        dir = "Z:" + dir;  // a build folder seen from Wine
    // Building the path from a u8string makes std::filesystem read the bytes as UTF-8 rather than
    // in the narrow code page.
    return std::filesystem::path(std::u8string(dir.begin(), dir.end()));
}

json11::Json read_json(const std::filesystem::path& file)
{
    // The whole file is read in binary and parsed; a parse error is reported with the file name
    // but still returns whatever json11 produced.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string err;
    auto j = json11::Json::parse(text, err);
    EXPECT_TRUE(err.empty()) << ui_test::narrow_path(file) << ": " << err;
    return j;
}

void collect_sprites(const json11::Json& v, std::vector<std::string>& out)
{
    if (v.is_array()) {
        for (const auto& item : v.array_items())
            collect_sprites(item, out);
    } else if (v.is_object()) {
        for (const auto& [key, value] : v.object_items()) {
            // A string under one of the three sprite keys is a sprite name and is collected; any
            // other value is searched further, so nested elements and state lists are covered.
            if ((key == "sprite" || key == "sprite-hot" || key == "sprite-press") && value.is_string())
                out.push_back(value.string_value());
            else
                collect_sprites(value, out);
        }
    }
}

// Ids of the text elements anywhere in v (tab templates and button state
// lists included).
void collect_texts(const json11::Json& v, std::vector<std::string>& out)
{
    if (v.is_array()) {
        for (const auto& item : v.array_items())
            collect_texts(item, out);
    } else if (v.is_object()) {
        // The id is recorded even when missing, as an empty string, so an unnamed text fails the
        // fill check below.
        if (v["type"].string_value() == "text")
            out.push_back(v["id"].string_value());
        for (const auto& [key, value] : v.object_items())
            collect_texts(value, out);
    }
}

template <class T>
T* as(ui::win_ui_elem* e)
{
    // dynamic_cast gives null both for a missing element and for one of another type, so the
    // checks below test presence and type at once.
    return dynamic_cast<T*>(e);
}

class SampleSkin : public testing::Test {
protected:
    std::unique_ptr<ui_test::test_window> open(const char* file, const char* layout)
    {
        auto w = std::make_unique<ui_test::test_window>();
        // The sprite folder is the file name up to its first dot plus "_sprites": "loader_ui.json"
        // uses "loader_ui_sprites".
        const auto base = std::string(file).substr(0, std::string(file).find('.'));
        w->mgr->load(w->hwnd(), Gdiplus::Color(0), skin_dir() / file, layout,
                     skin_dir() / (base + "_sprites"));
        // A load must leave no error and a root with at least one child.
        EXPECT_EQ(w->mgr->error, "");
        EXPECT_TRUE(w->mgr->root && !w->mgr->root->children().empty()) << file << " " << layout;
        return w;
    }
};

TEST_F(SampleSkin, EveryNamedSpriteIsInItsSheet)
{
    for (const char* base : {"loader_ui", "web_loader_ui", "shell_ui"}) {
        const auto skin = read_json(skin_dir() / (std::string(base) + ".json"));
        ui::sprites sheet(skin_dir() / (std::string(base) + "_sprites"));
        // Each sheet must load both its image and its atlas, or the name checks below would mean
        // nothing.
        ASSERT_TRUE(sheet.bitmap) << base;
        ASSERT_TRUE(sheet.atlas.is_object()) << base;
        std::vector<std::string> names;
        collect_sprites(skin, names);
        // At least one name is required, so the test cannot pass on a skin that names no sprites.
        EXPECT_FALSE(names.empty()) << base;
        for (const auto& n : names)
            EXPECT_TRUE(sheet.atlas[n].is_object()) << base << ": " << n;
    }
}

TEST_F(SampleSkin, EveryTextIsOneTheWindowsFill)
{
    // Texts have no text of their own: one that no window writes is an empty
    // spot in the skin.
    struct row {
        const char* file;
        std::set<std::string> filled;
    };
    // The ids each window writes into: the loaders fill "tip", the shell fills its tab titles.
    const row rows[] = {{"loader_ui.json", {"tip"}},
                        {"web_loader_ui.json", {"tip"}},
                        {"shell_ui.json", {"title", "press-title"}}};
    for (const auto& r : rows) {
        std::vector<std::string> ids;
        collect_texts(read_json(skin_dir() / r.file), ids);
        EXPECT_FALSE(ids.empty()) << r.file;
        for (const auto& id : ids)
            EXPECT_TRUE(r.filled.count(id)) << r.file << ": text \"" << id << "\" is never filled";
    }
}

TEST_F(SampleSkin, LoadingWindow)
{
    auto w = open("loader_ui.json", "fixed");
    auto& m = *w->mgr;
    // The fixed layout sets the window to 480x300.
    EXPECT_EQ(m.window_rect.w, 480);
    EXPECT_EQ(m.window_rect.h, 300);
    EXPECT_NE(as<ui::win_ui_text>(m.find("tip")), nullptr);
    EXPECT_NE(as<ui::win_ui_progress>(m.find("progress")), nullptr);
    auto* close = as<ui::win_ui_button>(m.find("close-btn"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(m.find("content"), nullptr);
    // The strip drags the window; the close button takes clicks.
    EXPECT_EQ(m.root->hit_test(100, 10), HTCAPTION);
    EXPECT_EQ(m.root->hit_test(close->layout.x + 5, close->layout.y + 5), HTCLIENT);

    // The content layout nests tip and progress under "content", so they are looked up from that
    // element.
    auto c = open("loader_ui.json", "content");
    auto* content = c->mgr->find("content");
    ASSERT_NE(content, nullptr);
    EXPECT_NE(as<ui::win_ui_text>(content->find("tip")), nullptr);
    EXPECT_NE(as<ui::win_ui_progress>(content->find("progress")), nullptr);

    auto web = open("web_loader_ui.json", "fixed");
    EXPECT_NE(as<ui::win_ui_text>(web->mgr->find("tip")), nullptr);
    EXPECT_NE(as<ui::win_ui_progress>(web->mgr->find("progress")), nullptr);
}

TEST_F(SampleSkin, ShellLayouts)
{
    struct row {
        const char* layout;
        bool size_frame, max, title, tabs;
    };
    // Per layout: whether the frame sizes, whether max and restore buttons exist, and whether a
    // title text or page tabs are shown.
    const row rows[] = {{"normal", true, true, true, false},
                        {"normal-tabs", true, true, false, true},
                        {"fixed", false, false, true, false}};
    for (const auto& r : rows) {
        auto w = open("shell_ui.json", r.layout);
        auto& m = *w->mgr;
        EXPECT_EQ(m.size_frame, r.size_frame) << r.layout;
        EXPECT_NE(m.find("client-area"), nullptr) << r.layout;
        for (const char* id : {"close-btn", "mini-btn"})
            EXPECT_NE(as<ui::win_ui_button>(m.find(id)), nullptr) << r.layout << " " << id;
        for (const char* id : {"max-btn", "restore-btn"})
            EXPECT_EQ(as<ui::win_ui_button>(m.find(id)) != nullptr, r.max) << r.layout << " " << id;
        EXPECT_EQ(as<ui::win_ui_text>(m.find("title")) != nullptr, r.title) << r.layout;
        auto* tabs = as<ui::win_ui_tabs>(m.find("page-tabs"));
        ASSERT_EQ(tabs != nullptr, r.tabs) << r.layout;
        // Layouts without tabs stop here; the rest check what a new tab is made of.
        if (!tabs)
            continue;
        // add_tab builds a tab from the skin's template; it must be a button holding the title,
        // icon and close parts in both plain and pressed forms.
        ui::win_ui_elem* tab = tabs->add_tab(nullptr);
        ASSERT_NE(as<ui::win_ui_button>(tab), nullptr);
        for (const char* id : {"title", "press-title"})
            EXPECT_NE(as<ui::win_ui_text>(tab->find(id)), nullptr) << id;
        for (const char* id : {"icon", "press-icon"})
            EXPECT_NE(as<ui::win_ui_image>(tab->find(id)), nullptr) << id;
        for (const char* id : {"close-btn", "press-close-btn"})
            EXPECT_NE(as<ui::win_ui_button>(tab->find(id)), nullptr) << id;
    }
}

TEST_F(SampleSkin, IconsLoad)
{
    for (const wchar_t* name : {L"icon.ico", L"small_icon.ico"}) {
        // The icons load straight from the skin folder; unique_hicon owns the handle and destroys
        // it at the end of each pass.
        const raii::unique_hicon icon(static_cast<HICON>(
            LoadImageW(nullptr, (skin_dir() / name).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE)));
        EXPECT_TRUE(icon) << ui_test::narrow_path(name);
    }
}

}  // namespace
