#pragma once

#include <string>

namespace utils {

// Turns text from outside (e.g. a game's display name) into one valid file
// name that stays inside the folder it is joined to: path separators,
// reserved and control characters become "_", runs of dots collapse to one,
// leading spaces and trailing dots/spaces go, device names (CON, NUL, COM1,
// LPT1, ... with or without extension) get a "_" prefix, and the result is
// cut to max_len UTF-16 units. Empty when nothing usable is left.
inline constexpr std::size_t safe_file_name_max = 120;
std::wstring safe_file_name(const std::wstring& name, std::size_t max_len = safe_file_name_max);

}  // namespace utils
