/*
 * Records, in four lists, what an installation run changed, and undoes it on request. The record
 * calls must come before the change they describe: replaced_file takes the old content from its
 * caller, and replaced_key and replaced_file read the current registry values and file attributes
 * at the time of the call. roll_back undoes the changes by kind: registry keys first, then
 * replaced files, then created files, then created folders. Within each kind the latest change
 * goes first, and the object is empty afterwards.
 */
#include "install/install_changes.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "foundation/file_ops.h"
#include "foundation/win_handle.h"

namespace shell {

namespace {

// Reads a REG_SZ value in two calls, the first only for its size. Any other type, REG_EXPAND_SZ
// included, gives nullopt, as a missing value does.
std::optional<std::wstring> query_string(HKEY key, const std::wstring& name)
{
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // One extra wchar_t leaves room for a terminator when the stored data has none.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // Stored data usually includes its NUL. For "ab", got is 6 bytes, so the text is resized to 3
    // characters, and the trim at the first NUL leaves "ab".
    text.resize(got / sizeof(wchar_t));
    if (const auto nul = text.find(L'\0'); nul != std::wstring::npos)
        text.resize(nul);
    return text;
}

void restore_key(const std::wstring& key, bool existed,
                 const std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& values)
{
    // A key that did not exist before the run is deleted rather than having its values reset.
    if (!existed) {
        RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
        return;
    }
    raii::unique_hkey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, k.put()) != ERROR_SUCCESS)
        return;
    // A value recorded as nullopt was absent or unreadable, so it is removed; a value with text is
    // written back as REG_SZ.
    for (const auto& [name, value] : values) {
        if (value) {
            RegSetValueExW(k.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                           static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
        } else {
            RegDeleteValueW(k.get(), name.c_str());
        }
    }
}

}  // namespace

std::optional<std::string> read_whole_file(const std::wstring& path)
{
    raii::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::nullopt;
    std::string content;
    char buf[16384];
    DWORD got = 0;
    // Reads in 16 KiB chunks until ReadFile fails or reports zero bytes at the end of the file.
    while (ReadFile(file.get(), buf, sizeof(buf), &got, nullptr) && got > 0)
        content.append(buf, got);
    return content;
}

bool write_whole_file(const std::wstring& path, const std::string& content)
{
    // CREATE_ALWAYS refuses a read-only file, and a hidden or system one
    // unless the same attributes are asked for.
    const DWORD attrs = GetFileAttributesW(path.c_str());
    // Directories are left alone. The file is rewritten with normal attributes, so a caller that
    // needs the old ones sets them afterwards, as roll_back does.
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY) &&
        (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    raii::unique_hfile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
           written == content.size();
}

void install_changes::created_folder(const std::wstring& dir)
{
    folders_.push_back(dir);
}

void install_changes::created_file(const std::wstring& path)
{
    files_.push_back(path);
}

void install_changes::replaced_file(const std::wstring& path, std::optional<std::string> before)
{
    // Attributes matter only for a file that existed. A file that is missing, or whose attributes
    // cannot be read, stores 0, which means nothing is put back.
    const DWORD attrs = before ? GetFileAttributesW(path.c_str()) : INVALID_FILE_ATTRIBUTES;
    replaced_.push_back({path, std::move(before), attrs == INVALID_FILE_ATTRIBUTES ? 0 : attrs});
}

void install_changes::replaced_key(const std::wstring& key, const std::vector<std::wstring>& value_names)
{
    key_state state;
    state.key = key;
    raii::unique_hkey k;
    // A key that cannot be opened counts as absent. All its values are then nullopt, and roll_back
    // deletes the key.
    state.existed =
        RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, k.put()) == ERROR_SUCCESS;
    for (const auto& name : value_names)
        state.values.emplace_back(name, state.existed ? query_string(k.get(), name) : std::nullopt);
    keys_.push_back(std::move(state));
}

void install_changes::roll_back()
{
    // Keys are restored before files, so the registry is back to its old state even if a file step
    // stalls.
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it)
        restore_key(it->key, it->existed, it->values);
    for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
        if (!it->content) {
            DeleteFileW(it->path.c_str());
        } else if (write_whole_file(it->path, *it->content) && it->attributes) {
            SetFileAttributesW(it->path.c_str(), it->attributes);
        }
    }
    for (auto it = files_.rbegin(); it != files_.rend(); ++it)
        DeleteFileW(it->c_str());
    // Folders go last because the created files being deleted may lie inside them.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
        utils::remove_all(*it);
    *this = install_changes();
}

bool install_changes::empty() const
{
    return folders_.empty() && files_.empty() && replaced_.empty() && keys_.empty();
}

}  // namespace shell
