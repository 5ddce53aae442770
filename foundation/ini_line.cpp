/*
 * Splits one INI line into an optional section header, an optional key and value, and an optional
 * trailing comment, or reports it as a whole-line comment or as malformed. The line is scanned
 * left to right with skip and per-character predicates, and each part is accepted or rejected at
 * the first character that does not fit. The results are substrings of the input, so they are
 * valid only while the input text lives. is_ini_name and ini_value_reads_back use the same
 * predicates, so a writer can check that its text parses back unchanged.
 */
#include "foundation/ini_line.h"

#include "foundation/str_util.h"

namespace {

using str_util::is_space;

bool is_name_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == '.' || c == '-';
}

bool is_value_char(char c)
{
    return c != '\r' && c != '\n' && c != ';' && c != '#' && c != '^';
}

template <typename Pred>
std::size_t skip(std::string_view s, std::size_t pos, Pred pred)
{
    while (pos < s.size() && pred(s[pos]))
        ++pos;
    return pos;
}

}  // namespace

ini_line match_ini_line(std::string_view line)
{
    ini_line out;
    // Leading whitespace is allowed only before a whole-line comment; for content the scan below
    // restarts at column 0.
    std::size_t pos = skip(line, 0, is_space);
    if (pos < line.size() && (line[pos] == ';' || line[pos] == '#')) {
        out.kind = ini_line::comment;
        return out;
    }

    // Every part is optional, but each can only start with its own character,
    // so the first one that fits decides; no backtracking is ever needed.
    pos = 0;
    if (pos < line.size() && line[pos] == '[') {
        std::size_t end = skip(line, pos + 1, is_name_char);
        // An empty name ("[]"), a name running to the end of the line, or a bad character before
        // ']' leaves kind as malformed.
        if (end == pos + 1 || end >= line.size() || line[end] != ']')
            return out;
        out.section = line.substr(pos + 1, end - pos - 1);
        pos = skip(line, end + 1, is_space);
    }
    if (pos < line.size() && is_name_char(line[pos])) {
        std::size_t end = skip(line, pos, is_name_char);
        // The key must be followed directly by '=', so "a = 1" is malformed.
        if (end >= line.size() || line[end] != '=')
            return out;
        out.key = line.substr(pos, end - pos);
        pos = skip(line, end + 1, is_space);
        // Only whitespace right after '=' is skipped. Trailing spaces or tabs stay in the value:
        // "k= v ;c" gives the value "v " and then a comment.
        end = skip(line, pos, is_value_char);
        out.value = line.substr(pos, end - pos);
        pos = end;
    }
    pos = skip(line, pos, is_space);
    // The value also stops at '^', which is neither whitespace nor a comment start, so "k=a^b" is
    // malformed.
    if (pos < line.size()) {
        if (line[pos] != ';' && line[pos] != '#')
            return out;
        // A CR or LF later in the comment is refused; a CR at the very end was already taken by
        // the whitespace skip.
        if (line.find_first_of("\r\n", pos) != std::string_view::npos)
            return out;
    }
    out.kind = ini_line::content;
    return out;
}

bool is_ini_name(std::string_view name)
{
    return !name.empty() && skip(name, 0, is_name_char) == name.size();
}

bool ini_value_reads_back(std::string_view value)
{
    // Any stop character would cut the value short when it is read back.
    if (skip(value, 0, is_value_char) != value.size())
        return false;
    // Leading whitespace is eaten after "=", trailing spaces by the trim.
    return value.empty() || (!is_space(value.front()) && value.back() != ' ');
}

std::string_view trim_ini_value(std::string_view value)
{
    std::size_t first = value.find_first_not_of(' ');
    // An empty or all-space value gives an empty view; otherwise "  a b " gives "a b".
    if (first == std::string_view::npos)
        return {};
    std::size_t last = value.find_last_not_of(' ');
    return value.substr(first, last - first + 1);
}
