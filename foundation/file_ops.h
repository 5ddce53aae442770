#pragma once
// File-system operations over Win32 for the launcher's own code. The C++
// library's (std::filesystem::exists, create_directories, the directory
// iterators and the rest) share one object file with its file copying, which
// brings the library's whole stream and locale code, some 250 KiB, into the
// executable; std::filesystem::path itself is fine to use. Absolute paths get
// the "\\?\" form, so their length is not limited.

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/win_path.h"

namespace utils {

bool path_exists(const std::filesystem::path& p);
bool is_directory(const std::filesystem::path& p);
// Exists and is not a folder.
bool is_regular_file(const std::filesystem::path& p);

// Creates the folder with every missing ancestor: 0 when it is there
// afterwards, else the Win32 error. created (when given) tells whether this
// call made it.
DWORD create_directories(const std::filesystem::path& dir, bool* created = nullptr);

// Deletes a file, or an empty folder; true when nothing is left at p.
bool remove(const std::filesystem::path& p);
// Deletes a file, or a folder with everything in it (a link to a folder is
// removed, never followed); true when nothing is left at p.
bool remove_all(const std::filesystem::path& p);

// The entries directly inside dir, in the system's order; false (out empty)
// when dir cannot be read.
bool list_directory(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);
// The files at any depth under dir (links to folders are not followed);
// false when a folder cannot be read.
bool list_files_recursive(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// p made absolute against the current folder; p itself when that fails.
std::filesystem::path absolute_path(const std::filesystem::path& p);

}  // namespace utils
