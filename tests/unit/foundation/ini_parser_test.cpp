#include "foundation/ini_parser.h"

#include "foundation/config_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

struct lookup {
    std::string section, key, value;  // value "<none>": absent
};

struct parse_row {
    const char* name;
    std::string text;
    std::string error;
    std::vector<lookup> lookups;
};

const std::string none = "<none>";

// Keys before any header are read under both "" and "__def_sec__". A bad line stops the parse with
// "error format: " plus the line without its CR, keeping earlier keys and dropping later ones.
// Values lose spaces at both ends but keep tabs. Repeated sections merge and the last value wins.
// Keys are case-sensitive.
std::vector<parse_row> parse_rows()
{
    // 102400 bytes, used as a value, a comment and a bad line.
    const std::string long_value(100 * 1024, 'v');
    return {
        {"empty text", "", "", {{"", "k", none}}},
        {"key before any header",
         "k=1\n[s]\nk=2\n",
         "",
         {{"", "k", "1"}, {"__def_sec__", "k", "1"}, {"s", "k", "2"}}},
        {"space before equals stops the parse",
         "[s]\na=1\nb =2\nc=3\n",
         "error format: b =2",
         {{"s", "a", "1"}, {"s", "b", none}, {"s", "c", none}}},
        {"error text without its CR", "[s]\r\nb =2\r\nc=3\r\n", "error format: b =2", {{"s", "c", none}}},
        {"indented header",
         "[s]\na=1\n  [t]\nb=2\n",
         "error format:   [t]",
         {{"s", "a", "1"}, {"t", "b", none}}},
        {"header with spaces and comment", "[s]   ; the s\na=1\n", "", {{"s", "a", "1"}}},
        {"semicolon ends the value", "[s]\na=a;b\n", "", {{"s", "a", "a"}}},
        {"caret is malformed", "[s]\na=a^b\n", "error format: a=a^b", {{"s", "a", none}}},
        {"value trimmed of spaces only",
         "[s]\na=  two words  \nb=x\t\n",
         "",
         {{"s", "a", "two words"}, {"s", "b", "x\t"}}},
        {"header without keys makes no section",
         "[empty]\n[s]\na=1\n",
         "",
         {{"empty", "a", none}, {"s", "a", "1"}}},
        {"no final newline", "[s]\na=1\nb=2", "", {{"s", "b", "2"}}},
        {"no newline at all", "[s]a=1", "", {{"s", "a", "1"}}},
        {"last value wins, sections continue",
         "[s]\na=1\n[t]\nx=0\n[s]\na=2\nb=3\n",
         "",
         {{"s", "a", "2"}, {"s", "b", "3"}, {"t", "x", "0"}}},
        {"header and key on one line", "[s] a=1 # c\n", "", {{"s", "a", "1"}}},
        {"comments and blank lines", "; top\n\n  # hash\n[s]\n\t\na=1\n", "", {{"s", "a", "1"}}},
        {"mixed line ends keep LF-only lines whole",
         "[s]\r\na=1\nb=2\r\nc=3\n",
         "",
         {{"s", "a", "1"}, {"s", "b", "2"}, {"s", "c", "3"}}},
        {"utf-8 value",
         "[game]\nname=\xe5\xa2\xa8\xe7\xa6\xbe\n",
         "",
         {{"game", "name", "\xe5\xa2\xa8\xe7\xa6\xbe"}}},
        {"100 KB value",
         "[s]\nk=" + long_value + "\nnext=1\n",
         "",
         {{"s", "k", long_value}, {"s", "next", "1"}}},
        {"100 KB comment", "[s]\n;" + long_value + "\nnext=1\n", "", {{"s", "next", "1"}}},
        {"100 KB bad line",
         "[s]\nk=" + long_value + "^\nnext=1\n",
         "error format: k=" + long_value + "^",
         {{"s", "next", none}}},
        {"case-sensitive keys",
         "[shell]\nSHELL_VER=5\n",
         "",
         {{"shell", "shell_ver", none}, {"shell", "SHELL_VER", "5"}}},
    };
}

TEST(ini_parser_parse, table)
{
    for (const parse_row& r : parse_rows()) {
        auto ini = ini_parser::from_text(r.text);
        EXPECT_EQ(ini->error, r.error) << r.name;
        for (const lookup& l : r.lookups)
            EXPECT_EQ(ini->get(l.section, l.key, none), l.value)
                << r.name << ": [" << l.section << "] " << l.key;
    }
}

TEST(ini_parser_parse, crlf_reads_like_lf)
{
    // crlf is lf with each "\n" replaced by "\r\n". Both must parse cleanly and serialize the
    // same.
    const std::string lf = "; c\n[a]\nx=1\ny= 2 ;z\n[b-c]\nk.v=w\n";
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? "\r\n"s : std::string(1, c);
    auto a = ini_parser::from_text(lf);
    auto b = ini_parser::from_text(crlf);
    EXPECT_EQ(a->error, "");
    EXPECT_EQ(b->error, "");
    EXPECT_EQ(a->to_string(), b->to_string());
}

TEST(ini_parser_write, exact_text)
{
    auto ini = ini_parser::from_text("[shell]\nshell_ver=3\n");
    ASSERT_TRUE(ini->set("game", "pkg_ver", "12"));
    // The new section is sorted ahead of "shell", and each section ends with a blank line.
    EXPECT_EQ(ini->to_string(), "[game]\npkg_ver=12\n\n[shell]\nshell_ver=3\n\n");

    auto def = ini_parser::from_text("k=v\n");
    // Headerless keys are written under the literal default name and read back through "".
    EXPECT_EQ(def->to_string(), "[__def_sec__]\nk=v\n\n");
    EXPECT_EQ(ini_parser::from_text(def->to_string())->get("", "k"), "v");

    auto order = ini_parser::from_text("[b]\nz=1\nA=2\n[B]\nk=\n");
    // Sorting is by byte value, so "B" precedes "b" and "A" precedes "z". An empty value is
    // written as "k=".
    EXPECT_EQ(order->to_string(), "[B]\nk=\n\n[b]\nA=2\nz=1\n\n");
    EXPECT_EQ(ini_parser::from_text("")->to_string(), "");
}

// set refuses values that would not read back, and keys or sections outside the name syntax. A
// refused set leaves the text unchanged.
TEST(ini_parser_write, set_refuses_what_would_not_read_back)
{
    struct row {
        std::string section, key, value;
        bool stored;
    };
    const row rows[] = {
        {"s", "k", "plain", true},   {"", "k", "in default", true}, {"s", "k", "", true},
        {"s", "k", "x=y [z]", true}, {"s", "k", "tab\t", true},     {"s", "k", "\xe4\xb8\xad", true},
        {"s", "k", "a;b", false},    {"s", "k", "a#b", false},      {"s", "k", "a^b", false},
        {"s", "k", "a\r\nb", false}, {"s", "k", "a\nb", false},     {"s", "k", " lead", false},
        {"s", "k", "trail ", false}, {"s", "k", "\tlead", false},   {"s", "a b", "v", false},
        {"s", "", "v", false},       {"s", "k=", "v", false},       {"s t", "k", "v", false},
        {"[s]", "k", "v", false},
    };
    for (const row& r : rows) {
        auto ini = ini_parser::from_text("[s]\nk=old\n");
        EXPECT_EQ(ini->set(r.section, r.key, r.value), r.stored)
            << r.section << "/" << r.key << "/" << r.value;
        // An empty section is stored under default_section, so reading back uses that name.
        std::string section = r.section.empty() ? ini_parser::default_section : r.section;
        if (r.stored) {
            auto back = ini_parser::from_text(ini->to_string());
            EXPECT_EQ(back->error, "");
            EXPECT_EQ(back->get(section, r.key, none), r.value) << r.value;
        } else {
            EXPECT_EQ(ini->get("s", "k"), "old") << r.value;
            EXPECT_EQ(ini->to_string(), "[s]\nk=old\n\n") << r.value;
        }
    }
}

// 3000 random values of 0 to 6 characters, drawn from 12 characters that include every delimiter.
// The seed is fixed at 7.
TEST(ini_parser_write, every_stored_value_reads_back)
{
    const std::string alphabet = "a ;#^\t\r\n=[]\xe4";
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), len(0, 6);
    for (int n = 0; n < 3000; ++n) {
        std::string value;
        for (std::size_t c = len(rng); c > 0; --c)
            value += alphabet[pick(rng)];
        auto ini = ini_parser::from_text("");
        bool stored = ini->set("s", "k", value);
        auto back = ini_parser::from_text(ini->to_string());
        if (stored) {
            EXPECT_EQ(back->get("s", "k", none), value);
        } else {
            // Refused exactly when writing it would have come back different.
            auto written = ini_parser::from_text("[s]\nk=" + value + "\n");
            // A refusal is right only if writing the raw line would error or read back a different
            // value.
            EXPECT_TRUE(!written->error.empty() || written->get("s", "k", none) != value)
                << "'" << value << "'";
        }
    }
}

// The two names are kept apart by their sections.
TEST(ini_parser_keys, same_key_in_two_sections_is_two_settings)
{
    auto ini = ini_parser::from_text("");
    ASSERT_TRUE(ini->set(cfg::game::section, cfg::game::name, "game name"));
    ASSERT_TRUE(ini->set(cfg::shell_install::section, cfg::shell_install::name, "install name"));
    EXPECT_EQ(ini->get(cfg::game::section, cfg::game::name), "game name");
    EXPECT_EQ(ini->get(cfg::shell_install::section, cfg::shell_install::name), "install name");

    // Every section the launcher writes is a name the file format can hold.
    for (const std::string* section :
         {&cfg::shell::section, &cfg::shell_skin::section, &cfg::game::section, &cfg::sdk::section,
          &cfg::shell_install::section, &cfg::shell_libs::section, &cfg::web::section,
          &cfg::shell_uninstall::section}) {
        // Every listed key is set under every launcher section, and set returns false for any name
        // the format cannot hold.
        for (const std::string* key :
             {&cfg::shell_uninstall::install_name, &cfg::shell_uninstall::reg_path,
              &cfg::shell_uninstall::desktop_link, &cfg::shell_uninstall::install_files,
              &cfg::shell_uninstall::prompt, &cfg::web::reg_plugin_privileges}) {
            EXPECT_TRUE(ini->set(*section, *key, "v")) << *section << "/" << *key;
        }
    }
    // Parsing the output and writing it again must give the same text.
    EXPECT_EQ(ini_parser::from_text(ini->to_string())->to_string(), ini->to_string());
}

}  // namespace
