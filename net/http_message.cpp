/*
 * Finds and sets headers in a header list, comparing names without regard to case.
 */
#include "net/http_message.h"

#include "foundation/str_util.h"

namespace https {

using str_util::iequals;

void set_header(header_list& headers, const std::string& name, const std::string& value)
{
    for (auto& h : headers) {
        if (iequals(h.first, name)) {
            h.second = value;
            return;
        }
    }
    // Only the first matching entry takes the new value; any later duplicates stay as they are.
    headers.emplace_back(name, value);
}

const std::string& find_header(const header_list& headers, std::string_view name)
{
    // The static empty string lets a missing header return a reference that remains valid after
    // the call.
    static const std::string empty;
    for (const auto& h : headers)
        if (iequals(h.first, name))
            return h.second;
    return empty;
}

}  // namespace https
