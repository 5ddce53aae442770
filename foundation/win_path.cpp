#include "foundation/win_path.h"

#include <algorithm>
#include <vector>

namespace utils {

namespace {

constexpr std::wstring_view long_prefix = L"\\\\?\\";
constexpr std::wstring_view long_unc_prefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view device_prefix = L"\\\\.\\";

bool is_drive_letter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The end of the part of path that starts at from and ends before the next
// separator (or the text's end).
std::size_t part_end(std::wstring_view path, std::size_t from)
{
    const std::size_t end = path.find(L'\\', from);
    return end == std::wstring_view::npos ? path.size() : end;
}

// "server\share" at from, both parts not empty: the end of share, else npos.
std::size_t server_share_end(std::wstring_view path, std::size_t from)
{
    const std::size_t server = part_end(path, from);
    if (server == from || server == path.size())
        return std::wstring_view::npos;
    const std::size_t share = part_end(path, server + 1);
    return share == server + 1 ? std::wstring_view::npos : share;
}

// rest with "." and empty parts dropped and ".." taking the part before it
// away; a ".." with nothing before it stays only when the path is relative
// (rooted: the root has no parent).
std::wstring normal_rest(std::wstring_view rest, bool rooted)
{
    std::vector<std::wstring_view> parts;
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = part_end(rest, at);
        const std::wstring_view part = rest.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == L".")
            continue;
        if (part == L".." && !parts.empty() && parts.back() != L"..")
            parts.pop_back();
        else if (part != L".." || !rooted)
            parts.push_back(part);
    }
    std::wstring out;
    for (const auto part : parts) {
        if (!out.empty())
            out += L'\\';
        out += part;
    }
    // A trailing separator names the same folder: kept, as the caller wrote it.
    if (!out.empty() && !rest.empty() && rest.back() == L'\\')
        out += L'\\';
    return out;
}

}  // namespace

std::size_t win_root_length(std::wstring_view path)
{
    if (path.starts_with(long_unc_prefix)) {
        const std::size_t end = server_share_end(path, long_unc_prefix.size());
        return end == std::wstring_view::npos ? path.size() : end;
    }
    if (path.starts_with(long_prefix) || path.starts_with(device_prefix)) {
        // "\\?\X:\": the drive and its separator; any other device: its name.
        const std::size_t end = part_end(path, long_prefix.size());
        return end < path.size() ? end + 1 : end;
    }
    if (path.starts_with(L"\\\\")) {
        const std::size_t end = server_share_end(path, 2);
        return end == std::wstring_view::npos ? path.size() : end;
    }
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':')
        return path.size() >= 3 && path[2] == L'\\' ? 3 : 2;
    return path.starts_with(L"\\") ? 1 : 0;
}

bool is_absolute_path(const std::filesystem::path& p)
{
    std::wstring s = p.wstring();
    std::replace(s.begin(), s.end(), L'/', L'\\');
    if (s.starts_with(long_prefix) || s.starts_with(device_prefix))
        return true;
    if (s.starts_with(L"\\\\"))
        return server_share_end(s, 2) != std::wstring_view::npos;
    return s.size() >= 3 && is_drive_letter(s[0]) && s[1] == L':' && s[2] == L'\\';
}

std::wstring win_path(const std::filesystem::path& p)
{
    return win_path_text(p.wstring());
}

std::wstring win_path_text(std::wstring_view path)
{
    std::wstring s(path);
    std::replace(s.begin(), s.end(), L'/', L'\\');
    // The long form is taken as it stands by the system, so it is here too.
    if (s.starts_with(long_prefix) || s.starts_with(device_prefix))
        return s;
    const std::size_t root = win_root_length(s);
    const std::wstring_view rest = std::wstring_view(s).substr(root);
    if (s.starts_with(L"\\\\")) {
        if (root == s.size() && server_share_end(s, 2) == std::wstring_view::npos)
            return s;  // no server and share: not a path the long form can hold
        std::wstring out = std::wstring(long_unc_prefix) + s.substr(2, root - 2);
        if (const std::wstring tail = normal_rest(rest, true); !tail.empty())
            out += L"\\" + tail;
        return out;
    }
    const bool absolute = root == 3;  // "X:\"
    const std::wstring normal = s.substr(0, root) + normal_rest(rest, root > 0 && s[root - 1] == L'\\');
    if (absolute)
        return std::wstring(long_prefix) + normal;
    return normal.empty() && !s.empty() ? L"." : normal;
}

}  // namespace utils
