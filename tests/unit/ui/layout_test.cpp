#include <gtest/gtest.h>

#include <climits>

#include "foundation/json11.h"
#include "ui/layout.h"

namespace {

json11::Json parse(const std::string& text)
{
    std::string err;
    auto j = json11::Json::parse(text, err);
    EXPECT_TRUE(err.empty()) << err << " in " << text;
    return j;
}

TEST(ParseDim, Table)
{
    struct row {
        const char* json;
        int want;
    };
    const row rows[] = {
        {"12", 12},
        {"12.9", 12},
        {"-7", -7},
        {"-7.9", -7},
        {"\"20px\"", 20},
        {"\"0\"", 0},
        {"\"100%\"", ui::dim::percent_base + 100},
        {"\"0%\"", ui::dim::percent_base},
        {"\"50%\"", ui::dim::percent_base + 50},
        {"\"150%\"", ui::dim::unset},
        {"\"12.5%\"", 12},  // not a whole "digits%" text: the leading digits
        {"\"abc\"", ui::dim::unset},
        {"\"-5\"", ui::dim::unset},
        {"\"\"", ui::dim::unset},
        {"null", ui::dim::unset},
        {"true", ui::dim::unset},
        {"[1]", ui::dim::unset},
        {"{\"a\": 1}", ui::dim::unset},
        // Huge values saturate as pixel counts instead of throwing or turning
        // into a percentage or "unset".
        {"\"99999999999999999999999\"", ui::dim::pixel_max},
        {"\"99999999999999999999999%\"", ui::dim::unset},
        {"8388650", ui::dim::pixel_max},
        {"1e300", ui::dim::pixel_max},
        {"-1e300", INT_MIN},
    };
    for (const auto& r : rows) {
        const auto v = parse(std::string("[") + r.json + "]")[0];
        EXPECT_EQ(ui::parse_dim(v), r.want) << r.json;
    }
}

TEST(ParseRect, MissingRectIsAllUnsetWithDefinedStart)
{
    const auto l = ui::parse_rect(json11::Json());
    EXPECT_EQ(l.desc_x, ui::dim::unset);
    EXPECT_EQ(l.desc_w, ui::dim::unset);
    EXPECT_EQ(l.min_x, ui::dim::unset);
    EXPECT_EQ(l.bounds(), (ui::rect{0, 0, 0, 0}));
}

TEST(ParseRect, ReadsEveryKeyAndStartsFromPixels)
{
    const auto l = ui::parse_rect(
        parse(R"({"x": 1, "y": "2", "w": 30, "h": "50%", "r": 4, "b": 5, "min-w": 6, "min-x": 7})"));
    EXPECT_EQ(l.desc_x, 1);
    EXPECT_EQ(l.desc_y, 2);
    EXPECT_EQ(l.desc_w, 30);
    EXPECT_EQ(l.desc_h, ui::dim::percent(50));
    EXPECT_EQ(l.r, 4);
    EXPECT_EQ(l.b, 5);
    EXPECT_EQ(l.min_w, 6);
    EXPECT_EQ(l.min_x, 7);
    // The encoded percentage is not taken as a height.
    EXPECT_EQ(l.bounds(), (ui::rect{1, 2, 30, 0}));
}

struct layout_case {
    const char* name;
    const char* rect_json;
    ui::rect parent;
    ui::rect want;
};

class CalcLayout : public testing::TestWithParam<layout_case> {};

TEST_P(CalcLayout, Resolves)
{
    const auto& c = GetParam();
    auto l = ui::parse_rect(parse(c.rect_json));
    ui::calc_layout(c.parent, l);
    EXPECT_EQ(l.bounds(), c.want);
}

const layout_case layout_cases[] = {
    {"pixels_offset_by_parent",
     R"({"x": 5, "y": 6, "w": 10, "h": 11})",
     {100, 200, 50, 50},
     {105, 206, 10, 11}},
    {"percent_x_uses_final_width", R"({"x": "50%", "w": 100})", {200, 0, 400, 300}, {350, 0, 100, 0}},
    {"percent_y_uses_final_height", R"({"y": "100%", "h": 20})", {0, 10, 400, 300}, {0, 290, 0, 20}},
    {"right_anchor_without_x_or_w", R"({"r": 10})", {20, 0, 300, 100}, {310, 0, 0, 0}},
    {"x_and_right_derive_width", R"({"x": 0, "r": 10})", {20, 0, 300, 100}, {20, 0, 290, 0}},
    {"min_x_stops_right_anchor", R"({"r": 500, "min-x": 20})", {7, 0, 300, 100}, {27, 0, 0, 0}},
    {"min_w_raises_derived_width", R"({"x": 10, "r": 0, "min-w": 80})", {0, 0, 50, 50}, {10, 0, 80, 0}},
    {"min_w_caps_set_width_at_parent_edge",
     R"({"x": 10, "w": 100, "min-w": 20})",
     {0, 0, 50, 50},
     {10, 0, 40, 0}},
    {"min_w_keeps_fitting_width", R"({"x": 10, "w": 30, "min-w": 20})", {0, 0, 50, 50}, {10, 0, 30, 0}},
    {"bottom_anchor_without_y", R"({"b": 30, "h": 20})", {0, 10, 100, 100}, {0, 80, 0, 20}},
    {"y_and_bottom_derive_height", R"({"y": 10, "b": 30})", {0, 10, 100, 100}, {0, 20, 0, 60}},
    // Mirror images of the left/top anchored cases.
    {"mirror_right_and_width", R"({"r": 10, "w": 40})", {0, 0, 300, 100}, {290, 0, 40, 0}},
    {"mirror_percent_zero_is_left", R"({"x": "0%", "w": 40})", {10, 0, 300, 100}, {10, 0, 40, 0}},
    {"mirror_percent_full_is_right", R"({"x": "100%", "w": 40})", {10, 0, 300, 100}, {270, 0, 40, 0}},
    // Percent sizes resolve against the parent instead of staying encoded.
    {"percent_width_and_height",
     R"({"x": 0, "y": 0, "w": "50%", "h": "25%"})",
     {0, 0, 300, 200},
     {0, 0, 150, 50}},
    {"percent_right", R"({"x": 0, "r": "10%"})", {0, 0, 300, 200}, {0, 0, 270, 0}},
    {"percent_min_w", R"({"x": 0, "r": 290, "min-w": "50%"})", {0, 0, 300, 200}, {0, 0, 150, 0}},
    // A percentage x (y) beside r (b) and no w (h) is a share of the parent;
    // the width (height) is what is left up to r (b).
    {"percent_x_with_right_and_no_width", R"({"x": "50%", "r": 100})", {0, 0, 300, 200}, {150, 0, 50, 0}},
    {"percent_y_with_bottom_and_no_height", R"({"y": "25%", "b": 50})", {0, 10, 300, 200}, {0, 60, 0, 100}},
    {"percent_x_with_right_and_min_width",
     R"({"x": "90%", "r": 10, "min-w": 40})",
     {10, 0, 300, 200},
     {280, 0, 40, 0}},
    // Edges far out do not wrap around.
    {"huge_offset_saturates",
     R"({"x": 8388606, "w": 8388606})",
     {INT_MAX - 10, 0, 100, 100},
     {INT_MAX, 0, 8388606, 0}},
    {"huge_right_saturates",
     R"({"x": -8388606, "r": -8388606})",
     {INT_MAX - 10, 0, 100, 100},
     {INT_MAX - 10 - 8388606, 0, 8388606 * 2 + 100, 0}},
};

INSTANTIATE_TEST_SUITE_P(Table, CalcLayout, testing::ValuesIn(layout_cases),
                         [](const testing::TestParamInfo<layout_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(CalcLayout, IncrementalKeepsUnwrittenFields)
{
    // "r" without "x"/"w": the width stays what it was before.
    auto l = ui::parse_rect(parse(R"({"r": 10})"));
    l.w = 33;
    ui::calc_layout({0, 0, 100, 100}, l);
    EXPECT_EQ(l.bounds(), (ui::rect{90, 0, 33, 0}));
    // A narrower parent first caps the width, a wider one gives it back.
    auto m = ui::parse_rect(parse(R"({"x": 10, "w": 100, "min-w": 20})"));
    ui::calc_layout({0, 0, 50, 50}, m);
    EXPECT_EQ(m.w, 40);
    ui::calc_layout({0, 0, 500, 50}, m);
    EXPECT_EQ(m.w, 100);
}

TEST(CalcLayout, SameParentGivesTheSameRectangleEveryTime)
{
    // Every combination of the six described edges and sizes, each unset, in
    // pixels or in percent (and min-w likewise): laying out again against the
    // same parent, or after another parent (a resize and back), changes nothing.
    struct key {
        const char* name;
        json11::Json px, pct;
    };
    const key keys[] = {{"x", 20, "30%"}, {"y", 10, "40%"}, {"r", 100, "10%"},   {"b", 15, "20%"},
                        {"w", 50, "25%"}, {"h", 40, "50%"}, {"min-w", 60, "30%"}};
    constexpr int n = sizeof keys / sizeof keys[0];
    const ui::rect parent{7, 5, 300, 200}, other{0, 0, 520, 90};
    int combos = 1;
    for (int i = 0; i < n; ++i)
        combos *= 3;
    for (int combo = 0; combo < combos; ++combo) {
        json11::Json::object desc;
        for (int i = 0, c = combo; i < n; ++i, c /= 3) {
            if (c % 3 == 1)
                desc[keys[i].name] = keys[i].px;
            else if (c % 3 == 2)
                desc[keys[i].name] = keys[i].pct;
        }
        const std::string text = json11::Json(desc).dump();
        auto l = ui::parse_rect(json11::Json(desc));
        ui::calc_layout(parent, l);
        const ui::rect first = l.bounds();
        for (int again = 0; again < 5; ++again) {
            ui::calc_layout(parent, l);
            ASSERT_EQ(l.bounds(), first) << text << ", layout " << again + 2;
        }
        ui::calc_layout(other, l);
        ui::calc_layout(parent, l);
        ASSERT_EQ(l.bounds(), first) << text << ", after another parent";
    }
}

TEST(Intersect, Table)
{
    struct row {
        ui::rect a, b, want;
    };
    const row rows[] = {
        {{0, 0, 100, 100}, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {{0, 0, 100, 100}, {90, 90, 30, 40}, {90, 90, 10, 10}},
        // Apart: empty, never a negative size.
        {{0, 0, 100, 100}, {200, 0, 30, 40}, {200, 0, 0, 40}},
        {{0, 0, 100, 100}, {0, 150, 30, 40}, {0, 150, 30, 0}},
        // A negative size counts as empty.
        {{0, 0, 100, 100}, {10, 10, -30, 40}, {10, 10, 0, 40}},
    };
    for (const auto& r : rows) {
        const auto got = ui::intersect(r.a, r.b);
        EXPECT_EQ(got, r.want) << r.b.x << "," << r.b.y << "," << r.b.w << "," << r.b.h;
        EXPECT_EQ(ui::intersect(r.b, r.a).w, got.w);
    }
}

}  // namespace
