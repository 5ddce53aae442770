#pragma once
// A whole file read into memory (skin layouts, sprite atlases), through Win32
// rather than the C++ streams, whose locale machinery the executable does not
// otherwise need.

#include <filesystem>
#include <string>

namespace utils {

// False (out left empty) when the file cannot be opened or read.
bool read_file_bytes(const std::filesystem::path& path, std::string& out);

}  // namespace utils
