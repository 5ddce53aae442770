/*
 * Wraps Win32 and shell calls used across the program: starting a process and waiting for its
 * first visible window, ShellExecuteEx, string values under HKEY_CURRENT_USER, special folders and
 * the module path, file version text, shell shortcuts, ordered child-window lists, an
 * Administrators check, resource strings, and a memory DC backed by a 32-bit DIB section. The
 * folder and module-path lookups run once and are cached in function-local statics; everything
 * else is worked out on each call. COM work happens inside a com_scope created by the calling
 * function, and every handle is given to a raii owner as soon as it exists.
 */
#include "foundation/win_utils.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "foundation/safe_file_name.h"

namespace utils {

namespace {

// With a 50 ms poll, create_process looks at waited = 0, 50, …, 1000: up to 21 EnumWindows passes,
// about one second beyond the input-idle wait.
constexpr DWORD main_window_grace_ms = 1000;
constexpr DWORD main_window_poll_ms = 50;

// CoInitialize for one scope; uninitialises only what it initialised.
class com_scope {
public:
    // CoInitialize's result is kept, so the destructor undoes only a call that succeeded.
    com_scope() noexcept : hr_(CoInitialize(nullptr)) {}
    ~com_scope()
    {
        if (SUCCEEDED(hr_))  // S_OK and S_FALSE both take a reference
            CoUninitialize();
    }
    com_scope(const com_scope&) = delete;
    com_scope& operator=(const com_scope&) = delete;
    // RPC_E_CHANGED_MODE: the thread already runs another apartment, COM still works.
    bool usable() const noexcept { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT hr_;
};

// Owns a SID made by AllocateAndInitializeSid, which must be freed with FreeSid rather than
// LocalFree.
class sid_holder {
public:
    sid_holder() = default;
    ~sid_holder()
    {
        if (sid_)
            FreeSid(sid_);
    }
    sid_holder(const sid_holder&) = delete;
    sid_holder& operator=(const sid_holder&) = delete;
    PSID* put() noexcept { return &sid_; }
    PSID get() const noexcept { return sid_; }

private:
    PSID sid_ = nullptr;
};

bool is_string_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Reads a string value whole, whatever its size; "" when missing or not a string.
std::wstring query_string(HKEY key, const std::wstring& name)
{
    // The value may change between the size query and the read: retry a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The first query passes no buffer and only reports the type and the size in bytes.
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
            !is_string_type(type))
            return {};
        // One extra character leaves room for a terminator when the stored data has none. Example:
        // "abc" stored with its NUL is 8 bytes, giving 5 characters and a 10-byte buffer.
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LSTATUS rc =
            RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got);
        // ERROR_MORE_DATA means the value grew after the size query; the loop asks for the size
        // again, and gives "" after four such attempts.
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS || !is_string_type(type))
            return {};
        // got now holds the bytes actually written; cutting at the first NUL drops the terminator
        // and keeps only the first string of a REG_MULTI_SZ. Example: 8 bytes give "abc\0", cut to
        // "abc".
        text.resize(got / sizeof(wchar_t));
        if (const auto nul = text.find(L'\0'); nul != std::wstring::npos)
            text.resize(nul);
        return text;
    }
    return {};
}

std::wstring folder_of(const std::wstring& path)
{
    // Either separator counts; "C:\app\run.exe" gives "C:\app", and a bare file name gives "".
    const auto slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring desktop_dir()
{
    wchar_t buf[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, buf)))
        return {};
    return buf;
}

// Tells the shell to refresh its icons, as after a change of file associations.
void notify_shell_icons_changed()
{
    raii::unique_hkey key;
    // The counter is increased only when it already exists as a 4-byte REG_DWORD; the notification
    // below is sent either way.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) == ERROR_SUCCESS) {
        DWORD counter = 0;
        DWORD type = 0;
        DWORD size = sizeof(counter);
        if (RegQueryValueExW(key.get(), L"GlobalAssocChangedCounter", nullptr, &type,
                             reinterpret_cast<BYTE*>(&counter), &size) == ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof(counter)) {
            ++counter;
            RegSetValueExW(key.get(), L"GlobalAssocChangedCounter", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&counter), sizeof(counter));
        }
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH | SHCNF_FLUSHNOWAIT, nullptr, nullptr);
}

// Adds each window to the vector passed through lparam; returning TRUE keeps the enumeration
// going.
BOOL CALLBACK collect_all(HWND wnd, LPARAM lparam)
{
    reinterpret_cast<std::vector<HWND>*>(lparam)->push_back(wnd);
    return TRUE;
}

}  // namespace

// Returning FALSE stops EnumWindows at the first visible top-level window of the process that it
// reports.
BOOL CALLBACK enum_find_process_window(HWND wnd, LPARAM lparam)
{
    auto* search = reinterpret_cast<process_window_search*>(lparam);
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    // Hidden helper windows (IME and the like) belong to the process too; skip them.
    if (pid == search->process_id && IsWindowVisible(wnd)) {
        search->found = wnd;
        return FALSE;
    }
    return TRUE;
}

// Both outputs are cleared first, so a failed start leaves no stale window or handle. on_started
// runs once the process exists, before any waiting.
bool create_process(const std::wstring& cmd_line, WORD show_cmd, HWND* out_main_wnd,
                    const std::wstring& app_name, raii::unique_handle* out_process,
                    const std::function<void()>& on_started)
{
    if (out_main_wnd)
        *out_main_wnd = nullptr;
    if (out_process)
        out_process->reset();

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show_cmd;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line.
    std::wstring cmd = cmd_line;
    // An empty app_name is passed as null, so the program to run is taken from the command line.
    if (!CreateProcessW(app_name.empty() ? nullptr : app_name.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &si, &pi))
        return false;
    // Owned at once so that every return closes them; the thread handle is never handed out.
    raii::unique_handle process(pi.hProcess);
    raii::unique_handle thread(pi.hThread);
    if (on_started)
        on_started();

    // Bounded: a program that never reads input must not freeze the caller's UI thread.
    WaitForInputIdle(process.get(), input_idle_timeout_ms);

    if (out_main_wnd) {
        // A program can look idle (e.g. pumping messages while it loads) before
        // its window exists: look again for a short while unless it has ended.
        process_window_search search{pi.dwProcessId, nullptr};
        for (DWORD waited = 0;; waited += main_window_poll_ms) {
            EnumWindows(&enum_find_process_window, reinterpret_cast<LPARAM>(&search));
            // WaitForSingleObject also serves as the poll's sleep: it returns early once the
            // process has ended, and the search stops.
            if (search.found || waited >= main_window_grace_ms ||
                WaitForSingleObject(process.get(), main_window_poll_ms) != WAIT_TIMEOUT)
                break;
        }
        *out_main_wnd = search.found;
    }
    // Only on success does the caller receive the process handle; otherwise it is closed on
    // return.
    if (out_process)
        *out_process = std::move(process);
    return true;
}

bool shell_execute(const std::wstring& file, const std::wstring& params)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOASYNC: callers may exit right after; FLAG_NO_UI: failures are results, not dialogs.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    // An empty parameter string is passed as null.
    info.lpParameters = params.empty() ? nullptr : params.c_str();
    info.nShow = SW_SHOW;
    return ShellExecuteExW(&info) != FALSE;
}

// The result always has one entry per name, in the same order; a key that cannot be opened, or a
// missing value, gives "".
std::vector<std::wstring> reg_read_values(const std::wstring& subkey, const std::vector<std::wstring>& names)
{
    std::vector<std::wstring> result(names.size());
    raii::unique_hkey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return result;
    for (std::size_t i = 0; i < names.size(); ++i)
        result[i] = query_string(key.get(), names[i]);
    return result;
}

bool reg_write_values(const std::wstring& subkey,
                      const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    raii::unique_hkey key;
    // The key is created when it is missing; a failed value does not stop the remaining writes,
    // but makes the result false.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    bool all_written = true;
    for (const auto& [name, data] : values) {
        const auto bytes = (data.size() + 1) * sizeof(wchar_t);  // with the terminating NUL
        // RegSetValueExW takes a DWORD size, so longer data counts as a failed write. Example:
        // "ab" is (2 + 1) * 2 = 6 bytes.
        if (bytes > 0xFFFFFFFFu ||
            RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>(bytes)) != ERROR_SUCCESS)
            all_written = false;
    }
    return all_written;
}

bool reg_delete_key(const std::wstring& key, const std::wstring& subkey)
{
    // RegDeleteKeyW with an empty subkey deletes the opened key itself.
    if (subkey.empty())
        return false;
    raii::unique_hkey parent;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
                      parent.put()) != ERROR_SUCCESS)
        return false;
    // RegDeleteKeyW removes only a key that has no subkeys of its own.
    return RegDeleteKeyW(parent.get(), subkey.c_str()) == ERROR_SUCCESS;
}

std::wstring get_temp_dir(const std::wstring& fallback)
{
    // Worked out once, on the first call; the fallback is not cached, so each call may pass its
    // own.
    static const std::wstring cached = [] {
        wchar_t buf[MAX_PATH + 2] = {};
        const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
        // GetTempPathW returns the length without the NUL, or the size it needs when the buffer is
        // too small, so only a result that fits is kept.
        return n > 0 && n <= MAX_PATH + 1 ? std::wstring(buf, n) : std::wstring();
    }();
    return cached.empty() ? fallback : cached;
}

std::wstring get_appdata_dir(const std::wstring& fallback)
{
    static const std::wstring cached = [] {
        wchar_t buf[MAX_PATH] = {};
        return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf))
                   ? std::wstring(buf)
                   : std::wstring();
    }();
    return cached.empty() ? fallback : cached;
}

const std::wstring& get_module_path()
{
    // The result is a reference to a static, "" when the path cannot be read.
    static const std::wstring cached = [] {
        std::wstring buf(MAX_PATH, L'\0');
        // Grow until the whole path fits (long paths exceed MAX_PATH).
        while (buf.size() <= 32768) {
            // When the buffer is too small, GetModuleFileNameW truncates and returns the buffer
            // size, so only n below the size proves the whole path fits. Sizes 260, 520, … 16640
            // are tried; a longer path gives "".
            const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
            if (n == 0)
                return std::wstring();
            if (n < buf.size()) {
                buf.resize(n);
                return buf;
            }
            buf.resize(buf.size() * 2);
        }
        return std::wstring();
    }();
    return cached;
}

std::wstring get_file_version(const std::wstring& path)
{
    // "1.0" is returned whenever the file has no readable fixed version block.
    const std::wstring none = L"1.0";
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return none;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return none;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD)
        return none;
    wchar_t buf[64];
    std::swprintf(buf, 64, L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                  HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    return buf;
}

std::wstring create_desktop_shortcut(const std::wstring& target, const std::wstring& name,
                                     const std::wstring& args, const std::wstring& icon)
{
    // The file name is derived from name with safe_file_name; "" is returned when it is empty,
    // when the desktop folder is unknown or when saving fails.
    const std::wstring file_name = safe_file_name(name);
    const std::wstring desktop = desktop_dir();
    if (file_name.empty() || desktop.empty())
        return {};
    const std::wstring link_path = desktop + L"\\" + file_name + L".lnk";
    if (!save_shortcut(link_path, target, args, icon))
        return {};
    notify_shell_icons_changed();
    return link_path;
}

bool save_shortcut(const std::wstring& link_path, const std::wstring& target, const std::wstring& args,
                   const std::wstring& icon)
{
    com_scope com;
    if (!com.usable())
        return false;
    raii::com_ptr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put_void())))
        return false;
    // The shortcut starts in the target's own folder, as returned by folder_of.
    if (FAILED(link->SetPath(target.c_str())) ||
        FAILED(link->SetWorkingDirectory(folder_of(target).c_str())) ||
        FAILED(link->SetArguments(args.c_str())))
        return false;
    if (!icon.empty() && FAILED(link->SetIconLocation(icon.c_str(), 0)))
        return false;
    raii::com_ptr<IPersistFile> file;
    // TRUE makes the saved file the link's current file; each failure along the way gives false.
    return SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put_void())) &&
           SUCCEEDED(file->Save(link_path.c_str(), TRUE));
}

std::wstring shortcut_target(const std::wstring& link_path)
{
    com_scope com;
    if (!com.usable())
        return {};
    raii::com_ptr<IShellLinkW> link;
    raii::com_ptr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put_void())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) ||
        FAILED(file->Load(link_path.c_str(), STGM_READ)))
        return {};
    wchar_t target[MAX_PATH] = {};
    // SLGP_RAWPATH returns the stored path without expanding environment strings; the buffer
    // limits it to MAX_PATH characters.
    if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)))
        return {};
    return target;
}

void collect_child_windows(HWND parent, std::vector<HWND>& out)
{
    // EnumChildWindows already walks every descendant; take one snapshot and
    // order it from the parent links, so no window is listed twice.
    std::vector<HWND> all;
    // Windows are grouped by their GA_PARENT ancestor, so a window whose parent chain does not
    // lead to parent is never listed.
    EnumChildWindows(parent, &collect_all, reinterpret_cast<LPARAM>(&all));
    std::unordered_map<HWND, std::vector<HWND>> children;
    for (HWND w : all)
        children[GetAncestor(w, GA_PARENT)].push_back(w);

    struct frame {
        HWND wnd;
        std::size_t next;
    };
    std::unordered_set<HWND> seen{parent};
    // The stack walks the tree depth-first; a window is added to out once all its children are
    // done, and parent itself is never added. Example: P with child A (child B) and child C gives
    // B, A, C.
    std::vector<frame> stack{{parent, 0}};
    while (!stack.empty()) {
        // top is not used after push_back, which may reallocate the stack.
        frame& top = stack.back();
        const auto it = children.find(top.wnd);
        if (it != children.end() && top.next < it->second.size()) {
            const HWND child = it->second[top.next++];
            // seen keeps a window reached twice through the parent map from being walked twice.
            if (seen.insert(child).second)
                stack.push_back({child, 0});
            continue;
        }
        const HWND done = top.wnd;
        stack.pop_back();
        if (!stack.empty())
            out.push_back(done);
    }
}

bool is_admin()
{
    SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
    sid_holder admins;
    // Builds the SID of the built-in Administrators group; any failure counts as not an
    // administrator.
    if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, admins.put()))
        return false;
    BOOL member = FALSE;
    // A null token makes CheckTokenMembership test the calling thread's effective token.
    if (!CheckTokenMembership(nullptr, admins.get(), &member))
        return false;
    return member != FALSE;
}

std::wstring load_string(UINT id)
{
    // With a zero length LoadStringW gives a pointer to the resource text itself,
    // so no length limit applies.
    const wchar_t* text = nullptr;
    const int n = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || !text)
        return {};
    // The resource text need not end in NUL, so it is copied by its length n.
    return std::wstring(text, static_cast<std::size_t>(n));
}

// Creates a memory DC compatible with reference_dc and a 32-bit BI_RGB DIB section for it; a
// negative height gives top-down rows. On a zero or negative width, a zero height, an image that
// is too large or a failed creation, no bitmap is selected and bits_ stays null.
dib_dc::dib_dc(HDC reference_dc, int width, int height) : dc_(CreateCompatibleDC(reference_dc))
{
    if (!dc_ || width <= 0 || height == 0)
        return;
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = width;
    bmi.bmiHeader.biHeight = height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    // Example: width 100, height -50 gives 50 rows and 4 * 100 * 50 = 20000 bytes.
    const long long rows = height < 0 ? -static_cast<long long>(height) : height;
    const unsigned long long image =
        4ULL * static_cast<unsigned long long>(width) * static_cast<unsigned long long>(rows);
    if (image > 0x7FFFFFFFULL)
        return;
    bmi.bmiHeader.biSizeImage = static_cast<DWORD>(image);
    // CreateDIBSection sets bits_ to the pixel memory, which belongs to the section.
    bitmap_.reset(CreateDIBSection(dc_.get(), &bmi, DIB_RGB_COLORS, &bits_, nullptr, 0));
    if (bitmap_)
        selected_ = raii::select_object(dc_.get(), bitmap_.get());
    else
        bits_ = nullptr;
}

}  // namespace utils
