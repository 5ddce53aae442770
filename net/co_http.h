#pragma once
// Awaitable downloads for coroutines.

#include "net/co.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace co::http {

struct download_node {
    std::string errors;
    int remaining = 0;
};

// Downloads every (address, destination file) at once; the result is empty
// when all succeeded, else each failure's text followed by ";", in finishing
// order. progress receives every download's (received, total), interleaved.
// An empty list completes at once with "".
awaiter<std::string> downloads(const std::vector<std::pair<std::string, std::filesystem::path>>& items,
                               std::function<void(std::int64_t received, std::int64_t total)> progress);

}  // namespace co::http
