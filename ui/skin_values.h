#pragma once
// Small values read from skin JSON: colour texts, alignment words, file paths.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace ui {

// Words of a "a|b|c" text; empty words are dropped.
std::set<std::string> split_words(const std::string& text);

// "#AARRGGBB": the first character is skipped, then hexadecimal digits up to
// the first other character. No digits, or more than 32 bits, is no colour.
std::optional<uint32_t> parse_color(const std::string& text);

// Horizontal and line alignment: 0 near, 1 centre, 2 far (the values of
// Gdiplus::StringAlignment).
struct text_align {
    int horizontal = 0;
    int vertical = 0;
    bool operator==(const text_align&) const = default;
};
text_align parse_align(const std::string& words);

// A UTF-8 path from a skin, relative to base_dir and not leaving it; none for
// an empty, absolute, escaping or undecodable path.
std::optional<std::filesystem::path> resolve_skin_path(const std::filesystem::path& base_dir,
                                                       const std::string& utf8);

}  // namespace ui
