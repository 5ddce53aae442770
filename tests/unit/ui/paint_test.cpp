// Pixel tests: elements paint into a memory bitmap; colours are checked at
// cell centres with a tolerance, since GDI+ implementations differ in detail.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/win_utils.h"
#include "tests/unit/support/temp_folder.h"
#include "ui/create_elem.h"
#include "ui/nine_slice.h"
#include "ui/sprites.h"
#include "ui/win_ui_icon.h"
#include "ui/win_ui_image.h"
#include "ui/win_ui_mgr.h"
#include "ui/win_ui_progress.h"
#include "ui/win_ui_text.h"
#include "ui_fixture.h"

namespace {

using ui_test::canvas;
using ui_test::cell_colors;
using ui_test::hex;
using ui_test::near_color;
using ui_test::parse;

// Each test gets a fresh temp folder holding a generated sprite sheet; members are destroyed in
// reverse order, so sheet goes before dir removes the folder.
class Paint : public testing::Test {
protected:
    void SetUp() override
    {
        // GDI+ must be started before any bitmap or Graphics object is made, including the sheet
        // below.
        ui::ensure_gdiplus();
        sheet = std::make_shared<ui::sprites>(ui_test::make_sheet(dir.path()));
        // The asserts stop a test at once if the sheet image or its atlas failed to load, rather
        // than leaving every pixel check to fail on its own.
        ASSERT_TRUE(sheet->bitmap);
        ASSERT_TRUE(sheet->atlas.is_object());
    }

    // Lays the element out in the canvas and paints it as the manager would.
    void paint(ui::win_ui_elem& e, canvas& c, ui::rect parent)
    {
        // Layout runs first, so paint works from the rectangles computed against parent.
        e.update_layout(parent);
        ui::clip_stack clips;
        // The parent clip is pushed before painting so that anything drawn past parent is cut off;
        // the pop afterwards restores the Graphics clip.
        clips.push(c.g, parent);
        e.paint(c.g, clips);
        clips.pop(c.g);
    }

    std::unique_ptr<ui::win_ui_elem> make(const std::string& json)
    {
        // create_elem hands back a raw pointer; wrapping it makes the test the owner, so the
        // element is freed when the test ends.
        return std::unique_ptr<ui::win_ui_elem>(ui::create_elem(nullptr, sheet, parse(json)));
    }

    test_support::temp_folder dir;
    std::shared_ptr<ui::sprites> sheet;
};

struct probe_point {
    int x, y;
    // An ARGB value, compared with near_color's tolerance rather than exactly.
    uint32_t want;
};

void expect_points(canvas& c, std::initializer_list<probe_point> points, const char* what)
{
    // EXPECT rather than ASSERT, so every wrong point is reported, each with its actual and wanted
    // colour in hex.
    for (const auto& p : points)
        EXPECT_TRUE(near_color(c.at(p.x, p.y), p.want))
            << what << " at " << p.x << "," << p.y << ": " << hex(c.at(p.x, p.y)) << " want " << hex(p.want);
}

TEST_F(Paint, NineSliceCellsLandInTheirSpans)
{
    // The canvas is wider and taller than the 100x40 destination, so the last two probes can check
    // that nothing lands outside it.
    canvas c(120, 60);
    sheet->draw(c.g, "box", {0, 0, 100, 40}, true);
    // Columns 0-10, 10-90, 90-100; rows 0-10, 10-30, 30-40.
    expect_points(c,
                  {{5, 5, cell_colors[0]},
                   {50, 5, cell_colors[1]},
                   {95, 5, cell_colors[2]},
                   {5, 20, cell_colors[3]},
                   {50, 20, cell_colors[4]},
                   {95, 20, cell_colors[5]},
                   {5, 35, cell_colors[6]},
                   {50, 35, cell_colors[7]},
                   {95, 35, cell_colors[8]},
                   {110, 20, 0},
                   {50, 50, 0}},
                  "nine cells");
}

TEST_F(Paint, StretchedCellsLeaveNoSeamsOrBleeding)
{
    // Every width: each pixel of the middle row is opaque and comes from its
    // own cell, and nothing is drawn beside the destination.
    for (int w = 21; w < 400; w += 7) {
        canvas c(460, 50);
        sheet->draw(c.g, "box", {30, 0, w, 40}, true);
        // The same spans the drawing should use (source 0..30 with 10-pixel borders, destination
        // starting at x=30) decide which cell each pixel should show. At w=21 the edges are 30,
        // 40, 41, 51, so only x=40 belongs to the centre.
        const auto cols = ui::nine_slice_spans(0, 30, 10, 10, 30, w);
        for (int x = 30; x < 30 + w; ++x) {
            const int cell = x < cols.dst[1] ? 3 : x < cols.dst[2] ? 4 : 5;
            // The tolerance of 48 is wider than the default, allowing for filtering at the cell
            // joins.
            ASSERT_TRUE(near_color(c.at(x, 20), cell_colors[cell], 48))
                << "width " << w << " x " << x << ": " << hex(c.at(x, 20));
        }
        // The pixels just left and right of the destination must be exactly zero: no bleeding past
        // the edges.
        ASSERT_EQ(c.at(29, 20), 0u) << w;
        ASSERT_EQ(c.at(30 + w, 20), 0u) << w;
    }
}

TEST_F(Paint, SkipCenterLeavesTheMiddleTransparent)
{
    canvas c(120, 60);
    // The skip-center flag comes from the JSON, so this goes through create_elem and the element's
    // own paint rather than sheet->draw.
    auto e = make(R"({"type": "sprite", "sprite": "box", "skip-center": true,
                      "rect": {"x": 0, "y": 0, "w": 100, "h": 40}})");
    paint(*e, c, {0, 0, 120, 60});
    expect_points(c,
                  {{50, 20, 0}, {5, 5, cell_colors[0]}, {95, 35, cell_colors[8]}, {50, 35, cell_colors[7]}},
                  "skip-center");
}

TEST_F(Paint, NarrowDestinationScalesBordersAndDropsTheMiddle)
{
    canvas c(40, 40);
    // At 16 wide the 10-pixel borders shrink to 8 each (the borders_scaled_down row), so x=3 and
    // x=12 fall in the left and right cells. The height of 30 fits its borders, so y=15 is in the
    // middle row.
    sheet->draw(c.g, "box", {0, 0, 16, 30}, true);
    expect_points(c, {{3, 5, cell_colors[0]}, {12, 5, cell_colors[2]}, {3, 15, cell_colors[3]}}, "narrow");
}

TEST_F(Paint, EmptyOrNegativeDestinationsAndUnknownNamesDrawNothing)
{
    canvas c(60, 60);
    // Negative width, negative height, zero width, an unknown sprite name and an empty name each
    // must leave the canvas untouched.
    sheet->draw(c.g, "box", {40, 40, -30, 20}, true);
    sheet->draw(c.g, "box", {40, 40, 20, -30}, true);
    sheet->draw(c.g, "box", {10, 10, 0, 20}, true);
    sheet->draw(c.g, "nope", {0, 0, 60, 60}, true);
    sheet->draw(c.g, "", {0, 0, 60, 60}, true);
    // Only the alpha byte is checked, on every third pixel in each direction.
    for (int y = 0; y < 60; y += 3)
        for (int x = 0; x < 60; x += 3)
            ASSERT_EQ(c.at(x, y) >> 24, 0u) << x << "," << y;
}

TEST_F(Paint, ProgressBarFillsPosOverTotal)
{
    struct row {
        int64_t pos, total;
        int filled;  // pixels
    };
    // The bar is 200 pixels wide from x=10. 30 of 120 fills 50 pixels; a zero or negative total
    // and a negative pos fill nothing; pos above total clamps to the full 200.
    const row rows[] = {{30, 120, 50}, {0, 100, 0}, {5, 0, 0}, {5, -3, 0}, {500, 100, 200}, {-5, 100, 0}};
    for (const auto& r : rows) {
        canvas c(240, 30);
        auto e =
            make(R"({"type": "progress", "color": "#FF0000FF", "rect": {"x": 0, "y": 0, "w": 220, "h": 20},
                          "bar": {"color": "#FFFF0000", "rect": {"x": 10, "y": 5, "w": 200, "h": 10}}})");
        auto* p = static_cast<ui::win_ui_progress*>(e.get());
        p->pos = r.pos;
        p->total = r.total;
        paint(*e, c, {0, 0, 240, 30});
        const std::string what = std::to_string(r.pos) + "/" + std::to_string(r.total);
        // With nothing filled there is no red pixel to probe, so only the background checks run.
        if (r.filled > 0)
            expect_points(c, {{10, 10, 0xFFFF0000}, {10 + r.filled - 1, 10, 0xFFFF0000}}, what.c_str());
        // The first pixel past the fill, a point past the bar's end at x=210, and a point outside
        // the bar must all show the blue background. At 200 filled, 10+200 is that first pixel
        // past the bar.
        expect_points(c, {{10 + r.filled, 10, 0xFF0000FF}, {215, 10, 0xFF0000FF}, {5, 2, 0xFF0000FF}},
                      what.c_str());
    }
    EXPECT_EQ(ui::progress_fill(200, 30, 120), 50);
    // Huge pos and total must not overflow: equal values give the full width, and half of
    // INT64_MAX gives about half.
    EXPECT_EQ(ui::progress_fill(200, INT64_MAX, INT64_MAX), 200);
    EXPECT_NEAR(ui::progress_fill(200, INT64_MAX / 2, INT64_MAX), 100, 1);
    // A negative width gives no fill.
    EXPECT_EQ(ui::progress_fill(-5, 1, 1), 0);
}

TEST_F(Paint, ProgressFromSprites)
{
    canvas c(240, 30);
    auto e = make(R"({"type": "progress", "sprite": "bg", "rect": {"x": 0, "y": 0, "w": 220, "h": 20},
                      "bar": {"sprite": "bar", "rect": {"x": 10, "y": 5, "w": 200, "h": 10}}})");
    auto* p = static_cast<ui::win_ui_progress*>(e.get());
    p->pos = 1;
    p->total = 2;
    // One of two fills 100 of the bar's 200 pixels, x 10..110: x=50 shows the bar sprite and x=150
    // the background sprite.
    paint(*e, c, {0, 0, 240, 30});
    expect_points(c, {{50, 10, 0xFF00A000}, {150, 10, 0xFF202020}, {5, 2, 0xFF202020}}, "sprites");
}

TEST_F(Paint, LaterSiblingsPaintOnTopAndChildrenStayInsideTheirParent)
{
    canvas c(200, 100);
    auto root = make(R"({"rect": {"x": 0, "y": 0, "w": 200, "h": 100}, "elems": [
        {"type": "rect", "color": "#FFFF0000", "rect": {"x": 0, "y": 0, "w": 60, "h": 60}},
        {"type": "rect", "color": "#FF0000FF", "rect": {"x": 30, "y": 30, "w": 60, "h": 60}},
        {"rect": {"x": 100, "y": 0, "w": 50, "h": 50}, "elems": [
            {"type": "rect", "color": "#FF00FF00", "rect": {"x": 40, "y": 40, "w": 30, "h": 30}},
            {"type": "rect", "color": "#FFFFFF00", "rect": {"x": 60, "y": 0, "w": 20, "h": 20}}
        ]}
    ]})");
    // Child rects are relative to their parent: the group at x 100..150, y 0..50 puts the green
    // rect at 140..170, 40..70. Only 140..150, 40..50 of it lies inside the group, and the yellow
    // rect at 160..180 lies wholly outside.
    paint(*root, c, {0, 0, 200, 100});
    expect_points(c,
                  {{10, 10, 0xFFFF0000},
                   {45, 45, 0xFF0000FF},   // overlap: the later sibling
                   {145, 45, 0xFF00FF00},  // the part of the child inside its parent
                   {155, 45, 0},           // the part outside
                   {145, 55, 0},
                   {165, 10, 0}},  // wholly outside: nothing
                  "siblings");
}

TEST_F(Paint, ClipStackIntersectsAndNeverGoesNegative)
{
    canvas c(10, 10);
    ui::clip_stack s;
    s.push(c.g, {0, 0, 100, 100});
    s.push(c.g, {50, 50, 100, 100});
    // Each push intersects with the current top: 0..100 and 50..150 meet in 50..100.
    EXPECT_EQ(s.top(), (ui::rect{50, 50, 50, 50}));
    s.push(c.g, {200, 60, 10, 10});  // wholly right of the top
    // With no overlap the width is clamped to zero while x, y and h are kept.
    EXPECT_EQ(s.top(), (ui::rect{200, 60, 0, 10}));
    s.pop(c.g);
    s.pop(c.g);
    EXPECT_EQ(s.top(), (ui::rect{0, 0, 100, 100}));
    s.pop(c.g);
    EXPECT_TRUE(s.empty());
    s.pop(c.g);  // popping an empty stack is harmless
    // On an empty stack a push with negative width is clamped to zero too.
    ui::clip_stack t;
    t.push(c.g, {5, 5, -10, 3});
    EXPECT_EQ(t.top(), (ui::rect{5, 5, 0, 3}));
}

TEST_F(Paint, ClearColourKeepsItsAlpha)
{
    for (uint32_t clear : {0x01FFFFFFu, 0x00000000u, 0xFF000000u, 0x80102030u}) {
        canvas c(20, 20);
        ui::win_ui_mgr mgr;
        mgr.clear = Gdiplus::Color(clear);
        mgr.render(c.g);
        EXPECT_EQ(c.at(10, 10) >> 24, clear >> 24) << hex(clear);
        // The alpha byte must survive for every clear colour, even 0x01 and 0x00; the full value
        // is compared only for the opaque one.
        if (clear >> 24 == 0xFF) {
            EXPECT_EQ(c.at(10, 10), clear);
        }
    }
}

TEST_F(Paint, TextRendersChineseWithAnUnknownFontName)
{
    // No such family: the generic sans-serif family stands in.
    for (const char* family : {"No Such Font 42", ""}) {
        canvas c(200, 40);
        auto e = make(std::string(R"({"type": "text", "color": "#FF000000", "align": "center|vcenter",
                                      "font": {"name": ")") +
                      family + R"(", "size": 12}, "rect": {"x": 0, "y": 0, "w": 200, "h": 40}})");
        auto* t = static_cast<ui::win_ui_text*>(e.get());
        // Even for an unknown or empty family name, the font must exist and report Ok.
        ASSERT_TRUE(t->font);
        EXPECT_EQ(t->font->GetLastStatus(), Gdiplus::Ok);
        t->text = L"\u6b63\u5728\u52a0\u8f7d\u6e38\u620f";  // "loading the game"
        paint(*e, c, {0, 0, 200, 40});
        int inked = 0, left_half = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x)
                if ((c.at(x, y) >> 24) > 0x80) {
                    ++inked;
                    // left_half counts ink in either margin, x below 40 or from 160 on.
                    left_half += x < 40 || x >= 160;
                }
        // More than 60 inked pixels shows the glyphs were drawn, not just boxes of nothing.
        EXPECT_GT(inked, 60) << family;
        EXPECT_EQ(left_half, 0) << "centred text stays between x=40 and x=160";
    }
}

TEST_F(Paint, TextWithoutColourIsBlack)
{
    canvas c(100, 30);
    auto e = make(R"({"type": "text", "color": "", "font": {"name": "x", "size": 14},
                      "rect": {"x": 0, "y": 0, "w": 100, "h": 30}})");
    static_cast<ui::win_ui_text*>(e.get())->text = L"HHHH";
    paint(*e, c, {0, 0, 100, 30});
    bool black = false;
    // The scan stops at the first exactly opaque black pixel.
    for (int y = 0; y < 30 && !black; ++y)
        for (int x = 0; x < 100 && !black; ++x)
            black = c.at(x, y) == 0xFF000000;
    EXPECT_TRUE(black);
}

TEST_F(Paint, ColourWiderThan32BitsIsNoColour)
{
    // Read as a saturated number, each of these would paint opaque white.
    canvas c(60, 30);
    auto root = make(R"({"rect": {"x": 0, "y": 0, "w": 60, "h": 30}, "elems": [
        {"type": "rect", "color": "#1FFFFFFFF", "rect": {"x": 0, "y": 0, "w": 20, "h": 30}},
        {"type": "progress", "color": "#FFFFFFFFFF", "rect": {"x": 20, "y": 0, "w": 40, "h": 10},
         "bar": {"color": "#FFFFFFFFFFFFFFFFFFFF", "rect": {"x": 20, "y": 0, "w": 40, "h": 10}}},
        {"type": "text", "color": "#FFFFFFFFFF", "font": {"name": "x", "size": 12},
         "rect": {"x": 20, "y": 10, "w": 40, "h": 20}}
    ]})");
    // Children are in JSON order: 0 the rect, 1 the progress, 2 the text.
    auto* bar = static_cast<ui::win_ui_progress*>(root->children()[1]);
    // pos equal to total asks for a full bar, so a colour read wrongly would show across its whole
    // width.
    bar->pos = bar->total = 1;
    static_cast<ui::win_ui_text*>(root->children()[2])->text = L"HHHH";
    paint(*root, c, {0, 0, 60, 30});
    int inked = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 60; ++x) {
            const uint32_t px = c.at(x, y);
            // Only the text's area, x from 20 and y from 10, may hold any painted pixel; the rect
            // and the progress must stay transparent.
            ASSERT_TRUE(px >> 24 == 0 || (y >= 10 && x >= 20))
                << "painted at " << x << "," << y << ": " << hex(px);
            const uint32_t brightest = std::max({(px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF});
            // No channel may be bright, so the text must not come out light.
            ASSERT_LT(brightest, 0x80u) << "light text at " << x << "," << y << ": " << hex(px);
            inked += (px >> 24) > 0x80;
        }
    }
    EXPECT_GT(inked, 10);  // the text is drawn as without a colour: black
}

TEST_F(Paint, ImageSetPixelsChecksSizes)
{
    auto e = make(R"({"type": "image", "rect": {"x": 0, "y": 0, "w": 20, "h": 20}})");
    auto* img = static_cast<ui::win_ui_image*>(e.get());
    const uint32_t px[4] = {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
    struct row {
        int w, h, stride;
        const void* data;
    };
    // Refused: zero or negative sizes, a stride of 4 below 2x4 bytes, a negative stride, a stride
    // of 10, null data, 5000 pixels on either side, and a width of 0x40000001. That width times 4
    // wraps to 4 in 32 bits, which would match the stride of 4 given.
    const row refused[] = {{0, 2, 8, px},        {2, 0, 8, px},    {-2, 2, 8, px},        {2, -2, 8, px},
                           {2, 2, 4, px},        {2, 2, -8, px},   {2, 2, 10, px},        {2, 2, 8, nullptr},
                           {5000, 1, 20000, px}, {1, 5000, 4, px}, {0x40000001, 2, 4, px}};
    for (const auto& r : refused) {
        EXPECT_FALSE(img->set_pixels(r.w, r.h, r.stride, r.data))
            << r.w << "x" << r.h << " stride " << r.stride;
        // A refusal with no earlier picture leaves no bitmap at all.
        EXPECT_FALSE(img->bitmap);
    }
    ASSERT_TRUE(img->set_pixels(2, 2, 8, px));
    canvas c(30, 30);
    paint(*e, c, {0, 0, 30, 30});
    // The point (10,10) inside the 20x20 rect shows the green pixels, and (25,25) outside the rect
    // stays empty.
    expect_points(c, {{10, 10, 0xFF00FF00}, {25, 25, 0}}, "image");
    // A refused call leaves the previous picture.
    EXPECT_FALSE(img->set_pixels(2, 2, 2, px));
    EXPECT_TRUE(img->bitmap);
}

TEST_F(Paint, IconPathIsUtf8InsideTheExecutableFolder)
{
    const std::filesystem::path exe_dir = std::filesystem::path(utils::get_module_path()).parent_path();
    // The subfolder sits beside the test executable, since icon paths are resolved against that
    // folder; it holds a copy of the sheet as icon.png.
    const auto sub = exe_dir / L"ui_test_\u56fe\u6807";
    std::filesystem::create_directories(sub);
    std::filesystem::copy_file(dir.path() / L"sheet.png", sub / L"icon.png",
                               std::filesystem::copy_options::overwrite_existing);
    struct row {
        std::string path;
        bool loads;
    };
    // Relative paths that stay inside the executable folder load, even through "..". Escaping with
    // "..", an absolute path to the same file, an empty path and a missing file do not.
    const row rows[] = {
        {"ui_test_\xe5\x9b\xbe\xe6\xa0\x87/icon.png", true},
        {"ui_test_\xe5\x9b\xbe\xe6\xa0\x87/../ui_test_\xe5\x9b\xbe\xe6\xa0\x87/icon.png", true},
        {"../icon.png", false},
        {ui_test::narrow_path(sub / L"icon.png"), false},  // absolute
        {"", false},
        {"ui_test_\xe5\x9b\xbe\xe6\xa0\x87/missing.png", false},
    };
    for (const auto& r : rows) {
        // json11's dump quotes and escapes the path, so any byte of it is carried into the JSON
        // intact.
        auto e = make(R"({"type": "icon", "icon": )" + json11::Json(r.path).dump() +
                      R"(, "rect": {"x": 0, "y": 0, "w": 30, "h": 30}})");
        EXPECT_EQ(static_cast<bool>(static_cast<ui::win_ui_icon*>(e.get())->bitmap), r.loads) << r.path;
        if (r.loads) {
            canvas c(40, 40);
            paint(*e, c, {0, 0, 40, 40});
            // The sheet scaled 64x32 -> 30x30: its top-left cell is red.
            EXPECT_TRUE(near_color(c.at(1, 1), cell_colors[0])) << hex(c.at(1, 1));
        }
    }
    // remove_all with an error_code does not throw, so a failed cleanup cannot turn into a test
    // failure.
    std::error_code ec;
    std::filesystem::remove_all(sub, ec);
}

}  // namespace
