#include "net/http_message.h"

namespace https {

namespace {
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

void set_header(header_list& headers, const std::string& name, const std::string& value)
{
    for (auto& h : headers) {
        if (iequals(h.first, name)) {
            h.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

const std::string& find_header(const header_list& headers, std::string_view name)
{
    static const std::string empty;
    for (const auto& h : headers)
        if (iequals(h.first, name))
            return h.second;
    return empty;
}

}  // namespace https
