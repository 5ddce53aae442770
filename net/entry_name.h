#pragma once
// Archive entry names: decoding and the check that keeps every written path
// inside the destination folder (no "..", no absolute path, no drive, no ":"
// stream, no device name).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zip {

// Strict UTF-8 to UTF-16; nullopt for malformed input.
std::optional<std::wstring> decode_utf8(std::string_view text);
// IBM PC code page 437, the zip format's default for names without the UTF-8 flag.
std::wstring decode_cp437(std::string_view text);

// The UTF-8 name of Info-ZIP's Unicode Path extra field (0x7075) when it is
// present and belongs to raw_name (its CRC-32 matches).
std::optional<std::string> unicode_path_extra(std::string_view extra, std::string_view raw_name);

// The name of a zip entry as wide text: UTF-8 when general-purpose bit 11 is
// set, the Unicode Path field vouches for it or the bytes are valid UTF-8;
// code page 437 otherwise. nullopt when a flagged name is not UTF-8.
std::optional<std::wstring> decode_zip_name(std::string_view raw_name, unsigned long flags,
                                            std::string_view extra);

// The entry name as a relative path ("\"-separated, "." parts dropped), or
// nullopt when the name must be refused. An empty result names the
// destination itself.
std::optional<std::wstring> safe_relative_path(std::wstring_view name);

// dst joined with a relative path from safe_relative_path, checked once more to
// lie inside dst; nullopt when it does not.
std::optional<std::filesystem::path> join_inside(const std::filesystem::path& dst,
                                                 const std::wstring& relative);

}  // namespace zip
