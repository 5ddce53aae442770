// Entry names from archives: decoding (UTF-8 flag, Unicode Path field, code
// page) and the check that keeps every written path inside the destination;
// also names from servers made into file names.

#include "foundation/safe_file_name.h"
#include "net/entry_name.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

// Splits the path on backslashes and returns true as soon as any part is empty, "." or "..", or
// ends in a dot or space. For example "a\\\\b" yields an empty middle part, and "a\\b." fails on
// its last part "b.".
bool has_bad_part(const std::wstring& path)
{
    std::size_t start = 0;
    // The `<=` lets the loop look at the part after the final backslash even when it is empty, so
    // "a\\" gives the parts "a" and "" and returns true. The loop stops once `start` passes the
    // end.
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring part = path.substr(start, end - start);
        if (part.empty() || part == L"." || part == L".." || part.back() == L'.' || part.back() == L' ')
            return true;
        start = end + 1;
    }
    return false;
}

void check_relative(const std::wstring& name)
{
    // A name the check rejects has nothing further to verify. Only an accepted path must keep the
    // rules below.
    const auto rel = zip::safe_relative_path(name);
    if (!rel)
        return;
    fuzz::check(rel->find_first_of(L"/:<>\"|?*") == std::wstring::npos,
                "no separator but \\, no reserved character");
    // An empty result is allowed, but has_bad_part would report it as one empty part, so the part
    // rules are skipped for it.
    if (rel->empty())
        return;
    fuzz::check(!has_bad_part(*rel), "no empty, dot or dot-dot part, nothing ending in a dot or space");
    // Running the check again on its own output must give the same path, so the check is
    // idempotent.
    fuzz::check(zip::safe_relative_path(*rel) == rel, "a checked name passes the check unchanged");
    // Paths on this system are narrow: only ASCII names make one here.
    if (std::all_of(rel->begin(), rel->end(), [](wchar_t c) { return c < 0x80; }))
        (void)zip::join_inside(L"dst", *rel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto flags = in.ConsumeIntegral<std::uint16_t>();
    const auto made_by = in.ConsumeIntegral<std::uint16_t>();
    // The decoder is tried with one of two code pages, chosen by a single input bit.
    const unsigned code_page = in.ConsumeBool() ? 936 : 65001;
    const std::string extra = in.ConsumeRandomLengthString(64);
    // The flags, the creator field, the code page and the extra field are taken first. The raw
    // name is whatever input is left.
    const std::string raw = in.ConsumeRemainingBytesAsString();

    if (const auto name = zip::decode_zip_name(raw, flags, extra, made_by, code_page))
        check_relative(*name);
    if (const auto utf8 = zip::decode_utf8(raw)) {
        for (wchar_t c : *utf8)
            fuzz::check(static_cast<std::uint32_t>(c) <= 0xFFFF, "UTF-8 decodes to UTF-16 units");
    }
    (void)zip::unicode_path_extra(extra, raw);

    // The same bytes are read as raw UTF-16 units, without any decoding, so lone surrogates and
    // control units reach the path check directly.
    const std::wstring units = fuzz::utf16_units(raw);
    check_relative(units);

    const std::wstring file = utils::safe_file_name(units, 40);
    fuzz::check(file.size() <= 41, "a safe file name is cut to its length (plus a device prefix)");
    fuzz::check(file.find_first_of(L"<>:\"/\\|?*") == std::wstring::npos, "no reserved character");
    for (wchar_t c : file)
        fuzz::check(c >= 0x20, "no control character");
    if (!file.empty()) {
        fuzz::check(file.back() != L'.' && file.back() != L' ', "no trailing dot or space");
        fuzz::check(file.front() != L' ', "no leading space");
        // A name made of dots alone, such as "..", must not come back from safe_file_name.
        fuzz::check(file.find_first_not_of(L'.') != std::wstring::npos, "not dots alone");
    }
    return 0;
}
