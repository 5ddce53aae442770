#pragma once
// What the fuzzers share: a broken property ends the run like a sanitizer
// finding, with the input saved by libFuzzer.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// Pairs of bytes as UTF-16 units: lone and paired surrogates included.
inline std::wstring utf16_units(const std::string& bytes)
{
    std::wstring out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

}  // namespace fuzz
