/*
 * Creates a folder under the system temp folder with a random name, and deletes it with its
 * contents on destruction. Whole-file read and write helpers sit alongside.
 */
#include "tests/unit/support/temp_folder.h"

#include <fstream>
#include <iterator>
#include <random>

namespace test_support {

namespace fs = std::filesystem;

temp_folder::temp_folder()
{
    std::random_device rd;
    for (;;) {
        path_ = fs::temp_directory_path() / ("rz_test_" + std::to_string(rd()) + std::to_string(rd()));
        // create_directory returns false when the name already exists, so the loop tries new
        // random names until one is free.
        if (fs::create_directory(path_))
            return;
    }
}

temp_folder::~temp_folder()
{
    std::error_code ec;
    // A read-only entry would keep the folder.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace test_support
