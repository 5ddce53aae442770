/*
 * Turns the fixed table of [shell-skin] keys into a download plan by comparing each server value
 * with the local one, and parses version text the way atoi does but with saturation.
 * plan_skin_refresh walks skin_rows in order, and each changed key yields one key update and one
 * or two download jobs. The caller applies both.
 */
#include "launcher/skin_jobs.h"

#include <climits>
#include <cstdint>

namespace launcher {

const std::vector<skin_row>& skin_rows()
{
    static const std::vector<skin_row> rows = {
        {"icon_url", "icon.ico"},
        {"small_icon_url", "small_icon.ico"},
        {"shell_ui_cfg", "shell_ui.json"},
        {"shell_ui_sprites", "shell_ui_sprites"},
        {"loader_ui_cfg", "loader_ui.json"},
        {"loader_ui_sprites", "loader_ui_sprites"},
        {"web_loader_ui_cfg", "web_loader_ui.json"},
        {"web_loader_ui_sprites", "web_loader_ui_sprites"},
    };
    return rows;
}

namespace {

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

skin_plan plan_skin_refresh(const std::function<std::string(const std::string&)>& local,
                            const std::function<std::string(const std::string&)>& server)
{
    skin_plan plan;
    for (const auto& row : skin_rows()) {
        const std::string svr = server(row.key);
        // An empty server value never clears the local one, and an unchanged value is skipped, so
        // a run with nothing new plans nothing.
        if (svr.empty() || svr == local(row.key))
            continue;
        plan.keys.emplace_back(row.key, svr);
        // A sprite row fetches two files from one base address: a server value A for
        // shell_ui_sprites gives A.json to shell_ui_sprites.json and A.png to
        // shell_ui_sprites.png.
        if (ends_with(row.file, "_sprites")) {
            plan.jobs.push_back({svr + ".json", row.file + ".json"});
            plan.jobs.push_back({svr + ".png", row.file + ".png"});
        } else {
            plan.jobs.push_back({svr, row.file});
        }
    }
    return plan;
}

int parse_version(const std::string& text)
{
    std::size_t i = 0;
    // These are the characters isspace accepts in the C locale: space, and tab through carriage
    // return.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at INT_MAX + 1 keeps the 64-bit value from overflowing on long digit runs, yet
        // still lets "-2147483648" reach INT_MIN exactly.
        if (value > static_cast<std::int64_t>(INT_MAX) + 1)
            value = static_cast<std::int64_t>(INT_MAX) + 1;  // saturated; stays bounded
    }
    if (negative)
        value = -value;
    // Worked: "99999999999" saturates to INT_MAX + 1 and returns INT_MAX, while "-99999999999"
    // becomes -(INT_MAX + 1), which is INT_MIN.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace launcher
