#pragma once
// Which skin files a run refreshes: every [shell-skin] address that the server
// names and that differs from the local one; no I/O here.

#include <functional>
#include <string>
#include <vector>

namespace launcher {

struct skin_row {
    std::string key;   // in [shell-skin]
    std::string file;  // under the skin folder; "_sprites" names a .json + .png pair
};

// In the order the rows are processed.
const std::vector<skin_row>& skin_rows();

struct skin_job {
    std::string url;
    std::string file;  // file name under the skin folder
};

struct skin_plan {
    std::vector<skin_job> jobs;                             // in download order
    std::vector<std::pair<std::string, std::string>> keys;  // [shell-skin] key := new address
};

// local and server give the [shell-skin] value of a key ("" when absent).
skin_plan plan_skin_refresh(const std::function<std::string(const std::string&)>& local,
                            const std::function<std::string(const std::string&)>& server);

// A version as atoi reads it: optional leading white space and sign, then
// decimal digits; 0 without digits. Out-of-range values saturate.
int parse_version(const std::string& text);

}  // namespace launcher
