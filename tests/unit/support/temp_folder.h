#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with everything in it (read-only entries too) when the object goes; and the
// whole-file reads and writes the tests make in it.

#include <filesystem>
#include <string>

namespace test_support {

class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// The file's bytes; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces the file with bytes.
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace test_support
