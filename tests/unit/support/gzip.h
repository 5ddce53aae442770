#pragma once

#include <string>
#include <string_view>

namespace test_support {

// gzip (window bits 31) of data; level 0 makes stored blocks.
std::string gzip(std::string_view data, int level = 9);

}  // namespace test_support
