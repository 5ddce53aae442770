#pragma once
// The line grammar of INI text, matched by hand (no regular expressions, so a
// long line costs no stack). A line is, as a whole:
//   comment:  \s*[;#] followed by anything
//   content:  (\[name\]\s*)? (key=\s*value)? \s* ([;#] no CR/LF)?
// where name and key are [A-Za-z0-9_.-]+, value runs up to the first CR, LF,
// ';', '#' or '^', and \s is space, tab, CR, LF, VT or FF.

#include <string_view>

struct ini_line {
    enum kind_t { malformed, comment, content };

    kind_t kind = malformed;
    std::string_view section;  // empty when the line has no header
    std::string_view key;      // empty when the line has no key
    std::string_view value;    // as written, not trimmed
};

ini_line match_ini_line(std::string_view line);

// A section or key name the grammar accepts.
bool is_ini_name(std::string_view name);

// A value that "key=" + value reads back unchanged (after the parser's trim).
bool ini_value_reads_back(std::string_view value);

// The value with leading and trailing spaces (0x20 only) removed.
std::string_view trim_ini_value(std::string_view value);
