/*
 * Loads INI text into a sorted map from section name to keys to strings, answers lookups, accepts
 * checked changes and writes the map back as text. parse splits the text into lines and hands each
 * one to parse_line, which classifies it with match_ini_line. cur_section_ carries the last header
 * forward to the keys after it. error is shared state: once it is set, no more lines are taken.
 * set accepts only names and values that to_string can write and parse can read back as the same
 * entries.
 */
#include "foundation/ini_parser.h"

#include "foundation/ini_line.h"

std::shared_ptr<ini_parser> ini_parser::from_text(std::string_view text)
{
    auto ini = std::make_shared<ini_parser>();
    ini->parse(text);
    return ini;
}

void ini_parser::parse(std::string_view text)
{
    std::size_t pos = 0;
    for (;;) {
        std::size_t nl = text.find('\n', pos);
        // With no newline left, the length npos takes the rest of the text, so a last line without
        // a newline is still parsed.
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        // Handles CRLF endings by removing one CR. A CR elsewhere in the line stays for the
        // matcher to judge.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Parsing stops at the first bad line; what came before it stays.
        if (!parse_line(line) || nl == std::string_view::npos)
            return;
        pos = nl + 1;
    }
}

bool ini_parser::parse_line(std::string_view line)
{
    // Checking error first keeps later lines from being added after a failure.
    if (!error.empty())
        return false;
    ini_line m = match_ini_line(line);
    if (m.kind == ini_line::malformed) {
        error = "error format: ";
        error += line;
        return false;
    }
    if (m.kind == ini_line::comment)
        return true;
    // A header alone creates no map entry, so a section without keys is not kept and to_string
    // does not write it.
    if (!m.section.empty())
        cur_section_ = m.section;
    // Keys that come before any header go to default_section.
    if (cur_section_.empty())
        cur_section_ = default_section;
    if (!m.key.empty())
        sections_[cur_section_][std::string(m.key)] = trim_ini_value(m.value);
    return true;
}

std::string ini_parser::get(const std::string& section, const std::string& key, const std::string& def) const
{
    auto sec = sections_.find(section.empty() ? default_section : section);
    if (sec == sections_.end())
        return def;
    auto it = sec->second.find(key);
    return it == sec->second.end() ? def : it->second;
}

bool ini_parser::set(const std::string& section, const std::string& key, const std::string& value)
{
    if (!section.empty() && !is_ini_name(section))
        return false;
    if (!is_ini_name(key) || !ini_value_reads_back(value))
        return false;
    // The value is stored as given; the checks above ensure that its trimmed read-back equals it.
    sections_[section.empty() ? default_section : section][key] = value;
    return true;
}

std::string ini_parser::to_string() const
{
    std::string out;
    // default_section is itself a valid name, so its keys are written under "[__def_sec__]" and
    // load back into the same section.
    for (const auto& [name, keys] : sections_) {
        out += '[';
        out += name;
        out += "]\n";
        for (const auto& [key, value] : keys) {
            out += key;
            out += '=';
            out += value;
            out += '\n';
        }
        // The blank line between sections parses back as content with no parts.
        out += '\n';
    }
    return out;
}
