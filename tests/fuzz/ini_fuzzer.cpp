// INI text from a file: the line grammar and the parser, and the promise that
// what the parser accepted and wrote out reads back the same.

#include "foundation/ini_line.h"
#include "foundation/ini_parser.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto ini = ini_parser::from_text(text);
    const std::string written = ini->to_string();
    if (ini->error.empty()) {
        const auto again = ini_parser::from_text(written);
        fuzz::check(again->error.empty(), "written INI text parses");
        fuzz::check(again->to_string() == written, "written INI text reads back the same");
    }

    // One line as a value: the claim that it reads back holds against the matcher.
    const std::string_view value = text.substr(0, text.find('\n'));
    const std::string line = "k=" + std::string(value);
    const ini_line m = match_ini_line(line);
    const bool same = m.kind == ini_line::content && trim_ini_value(m.value) == value;
    fuzz::check(ini_value_reads_back(value) == same, "ini_value_reads_back agrees with the matcher");
    if (ini_value_reads_back(value)) {
        ini_parser set;
        fuzz::check(set.set("s", "k", std::string(value)), "a value that reads back is stored");
        fuzz::check(ini_parser::from_text(set.to_string())->get("s", "k", "<none>") == value,
                    "a stored value reads back");
    }
    return 0;
}
