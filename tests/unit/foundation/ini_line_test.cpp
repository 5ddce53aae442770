/*
 * Tests match_ini_line, which sorts one line into content, comment or malformed and, for content,
 * gives its section, key and value. A fixed table pins the edge cases, and one test feeds in lines
 * of about 100 KB. A reference grammar written as std::regex must agree with the matcher on every
 * line of up to four characters and on thousands of random longer lines. ini_value_reads_back must
 * also predict exactly when "k=" plus a value parses back to that value after trim_ini_value.
 */
#include "foundation/ini_line.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

using namespace std::string_literals;

namespace {

// Section, key and value are checked only when the expected kind is content.
struct row {
    std::string line;
    ini_line::kind_t kind;
    std::string section, key, value;
};

const auto bad = ini_line::malformed;
const auto com = ini_line::comment;
const auto ok = ini_line::content;

// Leading space is allowed before a comment but not before a header or key. Space after "=" is
// skipped, but the value keeps its trailing space. A ";" or "#" ends the value, and a caret makes
// the line malformed. A CR passes only where whitespace may stand, so "k=v\rw" fails. Non-ASCII
// bytes and NUL may appear in values but not in keys.
const row rows[] = {
    {"", ok, "", "", ""},
    {" \t\v\f", ok, "", "", ""},
    {"; note", com, "", "", ""},
    {"  # note", com, "", "", ""},
    {";a\rb", com, "", "", ""},
    {"[shell]", ok, "shell", "", ""},
    {"[shell-skin.v2_x]  ; trailing", ok, "shell-skin.v2_x", "", ""},
    {" [shell]", bad, "", "", ""},
    {"[]", bad, "", "", ""},
    {"[a b]", bad, "", "", ""},
    {"[a", bad, "", "", ""},
    {"[a]x", bad, "", "", ""},
    {"[a]=1", bad, "", "", ""},
    {"[a] k=v", ok, "a", "k", "v"},
    {"[a]k=v;c", ok, "a", "k", "v"},
    {"k=v", ok, "", "k", "v"},
    {"k=", ok, "", "k", ""},
    {"k=  two words  ", ok, "", "k", "two words  "},
    {"k=a;b", ok, "", "k", "a"},
    {"k=a #b", ok, "", "k", "a "},
    {"k=a^b", bad, "", "", ""},
    {"k =v", bad, "", "", ""},
    {" k=v", bad, "", "", ""},
    {"=v", bad, "", "", ""},
    {"k", bad, "", "", ""},
    {"k=x=y", ok, "", "k", "x=y"},
    {"k=\tv\t", ok, "", "k", "v\t"},
    {"k=v\r", ok, "", "k", "v"},
    {"k=\rv", ok, "", "k", "v"},
    {"k=v\rw", bad, "", "", ""},
    {"k=v;c\rd", bad, "", "", ""},
    {"k=v \r ;c", ok, "", "k", "v "},
    {"k=\xe4\xb8\xad", ok, "", "k", "\xe4\xb8\xad"},
    {"\xe4=v", bad, "", "", ""},
    {"k=a\0b"s, ok, "", "k", "a\0b"s},
    {"[s]]", bad, "", "", ""},
};

TEST(ini_line, table)
{
    for (const row& r : rows) {
        ini_line m = match_ini_line(r.line);
        EXPECT_EQ(m.kind, r.kind) << r.line;
        if (m.kind == ini_line::content) {
            EXPECT_EQ(m.section, r.section) << r.line;
            EXPECT_EQ(m.key, r.key) << r.line;
            EXPECT_EQ(m.value, r.value) << r.line;
        }
    }
}

// A 102400-byte value must come through whole. A caret at its end still makes the line malformed,
// and a long comment after a value is still content.
TEST(ini_line, long_line_needs_no_stack)
{
    std::string value(100 * 1024, 'v');
    ini_line m = match_ini_line("k=" + value);
    ASSERT_EQ(m.kind, ini_line::content);
    EXPECT_EQ(m.value.size(), value.size());
    EXPECT_EQ(match_ini_line("k=" + value + "^").kind, ini_line::malformed);
    EXPECT_EQ(match_ini_line("k=v ;" + value).kind, ini_line::content);
}

// The grammar as regular expressions, the way the format was first written
// down; the hand matcher must agree with them on every short line.
class reference_grammar {
public:
    // A comment line returns before m is filled. Otherwise the whole line must match, with
    // optional header, optional key=value and optional trailing comment.
    bool accepts(const std::string& line, std::smatch& m) const
    {
        if (std::regex_search(line, comment_))
            return true;
        return std::regex_match(line, m, line_);
    }

private:
    std::regex comment_{R"(^\s*[;#].*)"};
    // Group 2 is the section name, 4 the key and 5 the value. The value class excludes CR, LF,
    // caret, ";" and "#", and the carets inside the brackets are literal.
    std::regex line_{R"((\[([\w\.-]+)\]\s*)?(([\w\.-]+)=\s*([^\r^\n^;^#]*))?\s*([;#].*)?)"};
};

void compare(const reference_grammar& ref, const std::string& line)
{
    std::smatch m;
    bool accepted = ref.accepts(line, m);
    ini_line got = match_ini_line(line);
    // Comment and content both count as accepted. Only malformed must line up with a rejection.
    ASSERT_EQ(got.kind != ini_line::malformed, accepted) << "line '" << line << "'";
    if (got.kind != ini_line::content)
        return;
    EXPECT_EQ(got.section, m[2].str()) << "line '" << line << "'";
    EXPECT_EQ(got.key, m[4].str()) << "line '" << line << "'";
    EXPECT_EQ(got.value, m[5].str()) << "line '" << line << "'";
}

TEST(ini_line, agrees_with_reference_grammar)
{
    const reference_grammar ref;
    // This is 12 characters, one for each syntax role. Lengths 0 to 4 give 1 + 12 + 144 + 1728 +
    // 20736 = 22621 lines.
    const std::string alphabet = "[]k=; #^\t\r\xe4-";
    // Every line of up to four characters from the alphabet...
    std::string line;
    for (std::size_t len = 0; len <= 4; ++len) {
        std::vector<std::size_t> idx(len, 0);
        for (;;) {
            line.clear();
            for (std::size_t i : idx)
                line += alphabet[i];
            compare(ref, line);
            // The test stops at the first fatal mismatch rather than reporting thousands of
            // copies.
            if (testing::Test::HasFatalFailure())
                return;
            // idx counts like a base-12 number, lowest digit first. A digit that wraps to 0
            // carries into the next. When the carry runs past the last digit, every line of this
            // length is done. For length 0 this happens at once, after the empty line.
            std::size_t pos = 0;
            while (pos < len && ++idx[pos] == alphabet.size())
                idx[pos++] = 0;
            if (pos == len)
                break;
        }
    }
    // ...and longer random lines built from valid pieces with noise.
    const std::string pieces[] = {"[s]", "[a.b-c]", "key", "=",  " ", "\t", "val",
                                  ";",   "#",       "^",   "\r", "[", "]"};
    // A fixed seed makes any failing random line reproducible.
    std::mt19937 rng(20240607);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), count(1, 7);
    for (int n = 0; n < 4000; ++n) {
        line.clear();
        for (std::size_t c = count(rng); c > 0; --c)
            line += pieces[pick(rng)];
        compare(ref, line);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Leading whitespace is eaten after "=" and trailing spaces are trimmed, so those values cannot
// read back. A trailing tab survives, as "a\t" shows.
TEST(ini_line, value_reads_back)
{
    struct value_row {
        std::string value;
        bool reads_back;
    };
    const value_row values[] = {
        {"", true},     {"plain", true}, {"a b", true},          {"a\tb", true}, {"a\t", true},
        {"x=y", true},  {"[x]", true},   {"\xe4\xb8\xad", true}, {"a;b", false}, {"a#b", false},
        {"a^b", false}, {"a\rb", false}, {"a\nb", false},        {" a", false},  {"a ", false},
        {"\ta", false}, {"\va", false},  {" ", false},
    };
    for (const value_row& v : values) {
        EXPECT_EQ(ini_value_reads_back(v.value), v.reads_back) << "'" << v.value << "'";
        // The claim holds against the matcher itself.
        const std::string line = "k=" + v.value;  // the match views into it
        ini_line m = match_ini_line(line);
        // Reads back means the line is content and the trimmed value equals the input.
        bool same = m.kind == ini_line::content && trim_ini_value(m.value) == v.value;
        EXPECT_EQ(same, v.reads_back) << "'" << v.value << "'";
    }
}

}  // namespace
