/*
 * Parses small text values from skin JSON: '|'-separated word sets, '#'-prefixed hexadecimal
 * colours, alignment words, and relative file paths that must stay under a base folder.
 * parse_align builds on split_words; the other functions stand alone.
 */
#include "ui/skin_values.h"

namespace ui {

std::set<std::string> split_words(const std::string& text)
{
    std::set<std::string> words;
    size_t start = 0;
    // The loop runs once past the last '|' so that the final word is taken. For example, "a||b|"
    // gives {a, b}.
    while (start <= text.size()) {
        size_t end = text.find('|', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            words.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::optional<uint32_t> parse_color(const std::string& text)
{
    if (text.size() < 2)
        return std::nullopt;
    uint64_t value = 0;
    size_t digits = 0;
    // The first character is never checked. "#ff00" yields 0xff00, and "#12zz" stops at 'z' and
    // yields 0x12.
    for (size_t i = 1; i < text.size(); ++i, ++digits) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<uint64_t>(d);
        // The check runs after each digit, so the value stays small in 64 bits, and anything
        // needing more than 32 bits fails at once.
        if (value > 0xffffffffu)
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

text_align parse_align(const std::string& words)
{
    const auto set = split_words(words);
    text_align a;
    // "right" wins over "center", and "bottom" wins over "vcenter", when both appear.
    if (set.count("right"))
        a.horizontal = 2;
    else if (set.count("center"))
        a.horizontal = 1;
    if (set.count("bottom"))
        a.vertical = 2;
    else if (set.count("vcenter"))
        a.vertical = 1;
    return a;
}

std::optional<std::filesystem::path> resolve_skin_path(const std::filesystem::path& base_dir,
                                                       const std::string& utf8)
{
    if (utf8.empty())
        return std::nullopt;
    std::filesystem::path rel;
    try {
        rel = std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    } catch (...) {
        return std::nullopt;  // not UTF-8
    }
    // These are rejected before the join, because std::filesystem's operator/ would let an
    // absolute or rooted path replace base_dir.
    if (rel.has_root_name() || rel.has_root_directory())
        return std::nullopt;
    rel = rel.lexically_normal();
    if (rel.empty() || rel == ".")
        return std::nullopt;
    const auto first = *rel.begin();
    // After lexically_normal, any surviving ".." sits at the front, so checking the first element
    // catches "a/../../x".
    if (first == "..")
        return std::nullopt;
    return base_dir / rel;
}

}  // namespace ui
