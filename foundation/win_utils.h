#pragma once
// Thin wrappers over the Windows services the launcher needs. Failures come
// back as results (false, "", "1.0", the caller's fallback), never as
// exceptions or message boxes. Registry functions work under HKEY_CURRENT_USER.

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/win_handle.h"

namespace utils {

// How long create_process lets a new process take before it is idle for input.
inline constexpr DWORD input_idle_timeout_ms = 5000;

// Starts cmd_line (app_name, when not empty, names the executable) with the
// given show command and waits, at most input_idle_timeout_ms, until it is idle
// for input. out_main_wnd, when given, receives its first visible top-level
// window, looked for up to a second longer; null when there is none.
// out_process, when given, receives the process handle (for a caller that
// watches the process); otherwise it is closed. on_started, when given, runs
// once the process exists, before the waits (for what the new process must
// not wait for).
bool create_process(const std::wstring& cmd_line, WORD show_cmd, HWND* out_main_wnd = nullptr,
                    const std::wstring& app_name = {}, raii::unique_handle* out_process = nullptr,
                    const std::function<void()>& on_started = {});

// EnumWindows callback behind create_process: lparam points at a
// process_window_search; stops at the first visible window of that process.
struct process_window_search {
    DWORD process_id = 0;
    HWND found = nullptr;
};
BOOL CALLBACK enum_find_process_window(HWND wnd, LPARAM lparam);

// ShellExecuteExW without a verb (the file's default action), shown normally.
bool shell_execute(const std::wstring& file, const std::wstring& params);

// One text per name, in order; "" for a missing key, a missing value or a
// value that is not a string.
std::vector<std::wstring> reg_read_values(const std::wstring& subkey, const std::vector<std::wstring>& names);

// Opens or creates the key and writes every pair as a REG_SZ value. False when
// the key or any value could not be written (the other values are still written).
bool reg_write_values(const std::wstring& subkey,
                      const std::vector<std::pair<std::wstring, std::wstring>>& values);

// Deletes key\subkey (which must have no subkeys). Refuses an empty subkey,
// which would delete key itself. True when the subkey was deleted.
bool reg_delete_key(const std::wstring& key, const std::wstring& subkey);

// The temporary folder (with its trailing backslash) and the roaming
// application-data folder; fallback when the system gives none.
std::wstring get_temp_dir(const std::wstring& fallback);
std::wstring get_appdata_dir(const std::wstring& fallback);

// The running executable's full path; read once.
const std::wstring& get_module_path();

// The fixed file version as "a.b.c.d", or "1.0" when the file has none.
std::wstring get_file_version(const std::wstring& path);

// Creates Desktop\<name>.lnk for target (working folder: target's folder) and
// returns its path, or "" on failure. name comes from outside, so it is made a
// safe single file name first (see safe_file_name).
std::wstring create_desktop_shortcut(const std::wstring& target, const std::wstring& name,
                                     const std::wstring& args, const std::wstring& icon);

// Writes the shell link link_path for target (working folder: target's
// folder), replacing a file of that name. False on failure.
bool save_shortcut(const std::wstring& link_path, const std::wstring& target, const std::wstring& args,
                   const std::wstring& icon);

// The target path a shell link holds, as written; "" when the file is no
// shell link or cannot be read.
std::wstring shortcut_target(const std::wstring& link_path);

// Appends every descendant of parent once, depth first, each window's own
// descendants before the window itself.
void collect_child_windows(HWND parent, std::vector<HWND>& out);

// Whether the calling thread's token is in BUILTIN\Administrators.
bool is_admin();

// A string from the executable's own string table ("" when missing).
std::wstring load_string(UINT id);

// An off-screen 32-bit DIB section selected into a memory DC, for one paint.
class dib_dc {
public:
    // A positive height gives a bottom-up bitmap, a negative one top-down.
    dib_dc(HDC reference_dc, int width, int height);
    dib_dc(const dib_dc&) = delete;
    dib_dc& operator=(const dib_dc&) = delete;

    HDC dc() const noexcept { return dc_.get(); }
    HBITMAP bitmap() const noexcept { return bitmap_.get(); }
    void* bits() const noexcept { return bits_; }
    explicit operator bool() const noexcept { return dc_ && bitmap_; }

private:
    raii::unique_hdc dc_;
    raii::unique_hbitmap bitmap_;
    raii::select_object selected_;  // undone before the bitmap and the DC go
    void* bits_ = nullptr;
};

}  // namespace utils
