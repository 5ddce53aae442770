#pragma once
// Awaitable archive extraction for coroutines; zip or 7z is told by the
// archive's first bytes.

#include "net/co.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace co::zip {

struct zip_node {
    std::string errors;
    int remaining = 0;
};

// 1 zip ("PK" 3 4), 2 7z, 0 neither or unreadable (such files go to the 7z job,
// which reports its own error).
int detect_archive_type(const std::filesystem::path& archive);

// Unpacks (archive, destination folder); the result is the job's error text,
// empty on success.
awaiter<std::string> un_zip(std::pair<std::filesystem::path, std::filesystem::path> archive_and_dest,
                            std::function<void(long current, long total)> progress);

// Unpacks every pair at once; the result is empty when all succeeded, else the
// failures' texts in finishing order with ";" between them. An empty list
// completes at once with "".
awaiter<std::string> un_zips(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& pairs,
    std::function<void(long current, long total)> progress);

}  // namespace co::zip
