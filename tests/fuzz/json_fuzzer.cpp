// JSON from servers, games and platforms through the json11 adapter: parse
// never throws, typed reads never fail, and the dumped text parses back to an
// equal value.

#include "foundation/json11.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Reads every member through the accessors, as callers do.
void visit(const json11::Json& j, int depth)
{
    (void)j.number_value();
    (void)j.int_value();
    (void)j.int64_value();
    (void)j.bool_value();
    (void)j.string_value();
    (void)j["cmd"];
    (void)j[0];
    if (depth > 8)
        return;
    for (const auto& item : j.array_items())
        visit(item, depth + 1);
    for (const auto& [key, value] : j.object_items())
        visit(value, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto strategy : {json11::STANDARD, json11::COMMENTS}) {
        std::string err;
        const json11::Json j = json11::Json::parse(text, err, strategy);
        if (!err.empty()) {
            fuzz::check(j.is_null(), "a failed parse gives null");
            continue;
        }
        visit(j, 0);
        const std::string dumped = j.dump();
        std::string err2;
        const json11::Json again = json11::Json::parse(dumped, err2);
        fuzz::check(err2.empty(), "dumped JSON parses");
        fuzz::check(again == j, "dumped JSON parses to an equal value");
        // Dumped once more it is the same text; the first dump may still
        // differ (json11 writes -0.0 as "-0", which reads back as the integer 0).
        std::string err3;
        const std::string redumped = again.dump();
        fuzz::check(json11::Json::parse(redumped, err3).dump() == redumped, "dumped JSON is stable");
        std::string shape_err;
        (void)j.has_shape({{"cmd", json11::Json::STRING}, {"show", json11::Json::NUMBER}}, shape_err);
    }
    // The C-string form reads up to the first NUL.
    std::string err;
    (void)json11::Json::parse(text.c_str(), err);
    return 0;
}
