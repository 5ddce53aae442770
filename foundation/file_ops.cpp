/*
 * Answers existence and type questions from a path's attributes, creates folder chains, deletes
 * files and trees, and lists folders, always passing paths through win_path before Win32 sees
 * them. Deletion and recursive listing walk entries through for_each_entry and descend only into
 * real folders, so a link to a folder is removed or skipped as itself. Removing something already
 * gone counts as success.
 */
#include "foundation/file_ops.h"

#include "foundation/win_handle.h"

namespace utils {

namespace {

DWORD attributes_of(const std::filesystem::path& p)
{
    return p.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(win_path(p).c_str());
}

bool is_dot_entry(const wchar_t* name)
{
    // name[2] is read only when name[1] is a dot, so a two-character name is never overrun.
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Calls fn(name, attributes) for each entry of dir but "." and ".."; false
// when dir cannot be read.
template <typename Fn>
bool for_each_entry(const std::filesystem::path& dir, Fn fn)
{
    WIN32_FIND_DATAW found;
    const std::wstring pattern = win_path(dir / L"*");
    const raii::unique_hfind h(
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!h)
        return false;
    bool ok = true;
    do {
        if (!is_dot_entry(found.cFileName))
            fn(std::wstring(found.cFileName), found.dwFileAttributes);
    } while (FindNextFileW(h.get(), &found));
    // The loop stops when FindNextFileW fails; only ERROR_NO_MORE_FILES means every entry was
    // seen.
    if (GetLastError() != ERROR_NO_MORE_FILES)
        ok = false;
    return ok;
}

bool is_folder_not_link(DWORD attr)
{
    return (attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool remove_entry(const std::filesystem::path& p, DWORD attr)
{
    const std::wstring w = win_path(p);
    if (attr & FILE_ATTRIBUTE_DIRECTORY)  // a folder, or a link to one
        return RemoveDirectoryW(w.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
               GetLastError() == ERROR_PATH_NOT_FOUND;
    return DeleteFileW(w.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
           GetLastError() == ERROR_PATH_NOT_FOUND;
}

bool remove_tree(const std::filesystem::path& p, DWORD attr)
{
    bool ok = true;
    if (is_folder_not_link(attr)) {
        for_each_entry(
            p, [&](const std::wstring& name, DWORD child) { ok = remove_tree(p / name, child) && ok; });
    }
    // The folder goes last, after its children; if any child remains, removing the folder fails.
    return remove_entry(p, attr) && ok;
}

}  // namespace

bool path_exists(const std::filesystem::path& p)
{
    return attributes_of(p) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::filesystem::path& p)
{
    const DWORD attr = attributes_of(p);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_regular_file(const std::filesystem::path& p)
{
    const DWORD attr = attributes_of(p);
    // Entries marked as devices are not counted as files.
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attr & FILE_ATTRIBUTE_DEVICE);
}

DWORD create_directories(const std::filesystem::path& dir, bool* created)
{
    if (created)
        *created = false;
    std::wstring w = win_path(dir);
    const std::size_t root = win_root_length(w);
    // For example, "C:\a\b\" becomes "C:\a\b", so the separator search below finds b's parent.
    while (w.size() > root && w.back() == L'\\')
        w.pop_back();  // a trailing separator names the same folder
    if (w.size() <= root)
        return 0;  // a root, or nothing
    if (CreateDirectoryW(w.c_str(), nullptr)) {
        if (created)
            *created = true;
        return 0;
    }
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS)
        return utils::is_directory(w) ? 0 : err;
    if (err != ERROR_PATH_NOT_FOUND)
        return err;
    // For example, with C:\a missing, creating C:\a\b fails with ERROR_PATH_NOT_FOUND; the call
    // recurses on C:\a, then retries C:\a\b.
    const std::size_t parent_end = w.rfind(L'\\');
    if (parent_end == std::wstring::npos || parent_end < root)
        return err;
    if (const DWORD e = utils::create_directories(w.substr(0, parent_end)))
        return e;
    if (CreateDirectoryW(w.c_str(), nullptr)) {
        if (created)
            *created = true;
        return 0;
    }
    err = GetLastError();
    // A folder made by someone else between the two attempts still counts as success.
    return err == ERROR_ALREADY_EXISTS && utils::is_directory(w) ? 0 : err;
}

bool remove(const std::filesystem::path& p)
{
    const DWORD attr = attributes_of(p);
    return attr == INVALID_FILE_ATTRIBUTES ? !utils::path_exists(p) : remove_entry(p, attr);
}

bool remove_all(const std::filesystem::path& p)
{
    const DWORD attr = attributes_of(p);
    if (attr == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    return remove_tree(p, attr);
}

bool list_directory(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out)
{
    out.clear();
    const bool ok = for_each_entry(dir, [&](const std::wstring& name, DWORD) { out.push_back(dir / name); });
    if (!ok)
        out.clear();
    return ok;
}

bool list_files_recursive(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out)
{
    bool ok = true;
    const bool listed = for_each_entry(dir, [&](const std::wstring& name, DWORD attr) {
        if (is_folder_not_link(attr))
            ok = list_files_recursive(dir / name, out) && ok;
        else if (!(attr & FILE_ATTRIBUTE_DIRECTORY))
            out.push_back(dir / name);
    });
    // Unlike list_directory, out is appended to and keeps whatever was found before a failure.
    return listed && ok;
}

std::filesystem::path absolute_path(const std::filesystem::path& p)
{
    if (p.empty())
        return p;
    const std::wstring in = p.wstring();
    const DWORD need = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (need == 0)
        return p;
    std::wstring buf(need, L'\0');
    const DWORD got = GetFullPathNameW(in.c_str(), need, buf.data(), nullptr);
    // On success got excludes the terminator and is below need; a larger answer means the path
    // grew between the two calls, for example because the current folder changed.
    if (got == 0 || got >= need)
        return p;
    buf.resize(got);
    return std::filesystem::path(buf);
}

}  // namespace utils
