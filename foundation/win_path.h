#pragma once
// Paths as Win32 calls take them, worked out on the text alone. The C++
// library's lexically_normal cannot be used for it: MinGW's sees no root in
// "\\server\share" and collapses its two leading separators into one, which
// makes it a path from the current drive's root.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace utils {

// The path as Win32 calls take it: separators made backslashes, "." and ".."
// parts resolved after the root (never climbing above it), and an absolute
// path given the long form, so that its length is not limited and a name
// ending in a dot or a space is reached: "X:\..." becomes "\\?\X:\...",
// "\\server\share\..." becomes "\\?\UNC\server\share\...". A path already in
// the long form or a device path ("\\.\") is kept as it stands; a relative
// path stays relative.
std::wstring win_path(const std::filesystem::path& p);
// The same, on the path's text.
std::wstring win_path_text(std::wstring_view path);

// Whether the path names one place whatever the current drive and folder:
// "X:\...", "\\server\share\..." (either separator) or the long form. The
// library's is_absolute says no to a path on a share.
bool is_absolute_path(const std::filesystem::path& p);

// The length of the root of a path with backslash separators: "\\?\X:\",
// "\\?\UNC\server\share", "\\server\share", "X:\", "X:", "\", or 0 for a
// relative path. Parent folders of the path never go above it.
std::size_t win_root_length(std::wstring_view path);

}  // namespace utils
