#pragma once
// Sections of key/value strings read from and written as INI text. Keys before
// any header, and lookups or changes with an empty section name, belong to
// default_section. A failed load leaves the text of the first failure in error.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class ini_parser {
public:
    using section_map = std::map<std::string, std::map<std::string, std::string>>;

    static inline const std::string default_section = "__def_sec__";

    // error = "open file failed!" + path when the file cannot be read.
    static std::shared_ptr<ini_parser> from_file(const std::filesystem::path& path);
    static std::shared_ptr<ini_parser> from_text(std::string_view text);

    ini_parser() = default;

    std::string get(const std::string& section, const std::string& key, const std::string& def = "") const;

    // Refuses (false, nothing stored) what would not read back the same: a name
    // outside [A-Za-z0-9_.-]+, or a value holding CR, LF, ';', '#' or '^',
    // starting with whitespace or ending with a space.
    bool set(const std::string& section, const std::string& key, const std::string& value);

    // "[name]\n" then "key=value\n" per key, then "\n", sections and keys sorted.
    std::string to_string() const;

    // Replaces the file atomically (temporary file beside it, then a rename).
    // Refuses while error is set: the content would lack what failed to load.
    bool save(const std::filesystem::path& path, std::string* err = nullptr) const;

    std::string error;  // empty = success

private:
    void parse(std::string_view text);
    bool parse_line(std::string_view line);

    section_map sections_;
    std::string cur_section_;
};
