#pragma once
// Archive entry names: decoding and the check that keeps every written path
// inside the destination folder (no "..", no absolute path, no drive, no ":"
// stream, no device name) and reachable by ordinary paths (no part ending in a
// dot or a space).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zip {

// Strict UTF-8 to UTF-16; nullopt for malformed input.
std::optional<std::wstring> decode_utf8(std::string_view text);
// Text in a Windows code page (0: the system's ANSI code page) to UTF-16;
// nullopt when the bytes are not valid in that code page.
std::optional<std::wstring> decode_code_page(std::string_view text, unsigned code_page);

// The UTF-8 name of Info-ZIP's Unicode Path extra field (0x7075) when it is
// present and belongs to raw_name (its CRC-32 matches).
std::optional<std::string> unicode_path_extra(std::string_view extra, std::string_view raw_name);

// The name of a zip entry as wide text: UTF-8 when general-purpose bit 11 is
// set or the Unicode Path field vouches for it. Otherwise the bytes as they
// stand in code_page (0: the system's ANSI code page, the page that Windows
// tools zip in), except that an entry made on Unix (the host byte of
// version_made_by) is taken as UTF-8 when it is valid UTF-8: Unix tools write
// their locale's bytes, UTF-8 today, without saying so. A name that is not
// valid in the code page falls back to UTF-8; nullopt when neither fits.
std::optional<std::wstring> decode_zip_name(std::string_view raw_name, unsigned long flags,
                                            std::string_view extra, unsigned long version_made_by,
                                            unsigned code_page);

// The entry name as a relative path ("\"-separated, "." parts dropped), or
// nullopt when the name must be refused. An empty result names the
// destination itself.
std::optional<std::wstring> safe_relative_path(std::wstring_view name);

// dst joined with a relative path from safe_relative_path, checked once more to
// lie inside dst; nullopt when it does not.
std::optional<std::filesystem::path> join_inside(const std::filesystem::path& dst,
                                                 const std::wstring& relative);

// The name under which the file of an entry is written beside its target
// before it is moved there: "~ruzevod-unpack.<8 hex digits>.tmp", the digits
// the CRC-32 of the target's file name in UTF-16LE, so that an unpack killed
// in that entry leaves a name the next one writes to again.
std::wstring temporary_name(std::wstring_view target_name);
inline constexpr std::wstring_view temporary_prefix = L"~ruzevod-unpack.";
// True for names of the form temporary_name makes (the prefix, eight
// hexadecimal digits, ".tmp"), in any case: safe_relative_path
// refuses them in entry names, so that no package's own file can be one, and an
// unpack removes such files from the folders it writes to.
bool is_temporary_name(std::wstring_view name);

}  // namespace zip
