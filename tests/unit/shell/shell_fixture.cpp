/*
 * Builds the environment the shell tests run in. launcher_dir makes a fresh temporary folder
 * holding the skin JSON and copies of the host library builds. shell_run creates a shell through
 * the singleton manager over that folder and a configuration built from INI text, and it reads the
 * library's JSON-lines trace to find host windows. pump and pump_until drive the thread's message
 * loop within time limits, counting WM_QUIT in a file-level counter. message_spy records through a
 * thread hook into file-level globals guarded by a mutex, so one spy at a time is assumed.
 */
#include "shell_fixture.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "foundation/ini_parser.h"
#include "foundation/str_util.h"
#include "foundation/win_utils.h"
#include "server_config/svr_cfgs.h"
#include "shell/browser_dll_api.h"
#include "shell/shells_mgr.h"
#include "tests/unit/support/child_process.h"

namespace shell_test {

namespace {

// Title bar with its buttons over a client area; the tabbed layout adds a
// strip whose tabs carry an icon, a title and a close button in both looks.
const char* const skin_json = R"({
  "normal": {"win-style": "size-frame", "rect": {"x": 0, "y": 0, "w": "100%", "h": "100%"}, "elems": [
    {"type": "rect", "id": "bar", "color": "#FF203040", "nc-hit": 2, "rect": {"x": 0, "y": 0, "w": "100%", "h": 32}},
    {"type": "text", "id": "title", "color": "#FFFFFFFF", "font": {"name": "Tahoma", "size": 12},
     "rect": {"x": 8, "y": 0, "w": 300, "h": 32}},
    {"type": "button", "id": "mini-btn", "rect": {"r": 96, "y": 0, "w": 32, "h": 32}},
    {"type": "button", "id": "max-btn", "rect": {"r": 64, "y": 0, "w": 32, "h": 32}},
    {"type": "button", "id": "restore-btn", "rect": {"r": 64, "y": 0, "w": 32, "h": 32}},
    {"type": "button", "id": "close-btn", "rect": {"r": 32, "y": 0, "w": 32, "h": 32}},
    {"type": "rect", "id": "client-area", "color": "#FFFFFFFF", "rect": {"x": 0, "y": 32, "w": "100%", "b": 0}}
  ]},
  "fixed": {"win-style": "fixed center", "win-size": {"w": 800, "h": 500},
            "rect": {"x": 0, "y": 0, "w": "100%", "h": "100%"}, "elems": [
    {"type": "text", "id": "title", "color": "#FFFFFFFF", "font": {"name": "Tahoma", "size": 12},
     "rect": {"x": 8, "y": 0, "w": 300, "h": 32}},
    {"type": "button", "id": "close-btn", "rect": {"r": 32, "y": 0, "w": 32, "h": 32}},
    {"type": "rect", "id": "client-area", "color": "#FFFFFFFF", "rect": {"x": 0, "y": 32, "w": "100%", "b": 0}}
  ]},
  "normal-tabs": {"win-style": "size-frame", "rect": {"x": 0, "y": 0, "w": "100%", "h": "100%"}, "elems": [
    {"type": "rect", "id": "bar", "color": "#FF203040", "nc-hit": 2, "rect": {"x": 0, "y": 0, "w": "100%", "h": 32}},
    {"type": "button", "id": "mini-btn", "rect": {"r": 96, "y": 0, "w": 32, "h": 32}},
    {"type": "button", "id": "max-btn", "rect": {"r": 64, "y": 0, "w": 32, "h": 32}},
    {"type": "button", "id": "restore-btn", "rect": {"r": 64, "y": 0, "w": 32, "h": 32}},
    {"type": "button", "id": "close-btn", "rect": {"r": 32, "y": 0, "w": 32, "h": 32}},
    {"type": "tabs", "id": "page-tabs", "color": "#FF101010", "rect": {"x": 0, "y": 32, "w": 600, "h": 28},
     "tab": {"type": "button", "button_type": 1, "rect": {"x": 0, "y": 0, "w": "100%", "h": "100%"},
       "elems": [
         {"type": "image", "id": "icon", "rect": {"x": 4, "y": 6, "w": 16, "h": 16}},
         {"type": "text", "id": "title", "font": {"name": "Tahoma", "size": 11}, "rect": {"x": 24, "y": 0, "w": 100, "h": 28}},
         {"type": "button", "id": "close-btn", "rect": {"r": 24, "y": 4, "w": 20, "h": 20}}],
       "elems-press": [
         {"type": "image", "id": "press-icon", "rect": {"x": 4, "y": 6, "w": 16, "h": 16}},
         {"type": "text", "id": "press-title", "font": {"name": "Tahoma", "size": 11}, "rect": {"x": 24, "y": 0, "w": 100, "h": 28}},
         {"type": "button", "id": "press-close-btn", "rect": {"r": 24, "y": 4, "w": 20, "h": 20}}]}},
    {"type": "rect", "id": "client-area", "color": "#FFFFFFFF", "rect": {"x": 0, "y": 60, "w": "100%", "b": 0}}
  ]}
})";

void write_file(const std::filesystem::path& file, const std::string& bytes)
{
    // ofstream does not create folders, so the parent path is made first.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

}  // namespace

std::filesystem::path stand_in_dll(const std::string& which)
{
    const std::filesystem::path bin = std::filesystem::path(utils::get_module_path()).parent_path();
    // "cef" and "ie" resolve to the library folders beside the test program; any other name is a
    // variant folder whose file is always named webhost_cef.dll, e.g. "no_init" gives
    // bin/stand_ins/webhost/no_init/webhost_cef.dll.
    if (which == "cef")
        return bin / L"libs" / L"cef" / L"webhost_cef.dll";
    if (which == "ie")
        return bin / L"libs" / L"ie" / L"webhost_ie.dll";
    return bin / L"stand_ins" / L"webhost" / str_util::to_wide(which) / L"webhost_cef.dll";
}

launcher_dir::launcher_dir(bool skin, bool flavours)
{
    // Counts instances within the process; with the process id it makes names such as
    // shell_test_1234_2 for the second folder of process 1234.
    static int counter = 0;
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    path_ = std::filesystem::path(tmp) /
            (L"shell_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter));
    // Clears whatever a former process with the same id left behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    if (skin)
        write_file(path_ / L"skin" / L"shell_ui.json", skin_json);
    if (flavours) {
        for (const char* f : {"cef", "ie"}) {
            // Each flavour gets its own name, webhost_cef.dll or webhost_ie.dll, overwriting any
            // earlier copy.
            const auto dest = path_ / L"libs" / f / (std::string("webhost_") + f + ".dll");
            std::filesystem::create_directories(dest.parent_path());
            std::filesystem::copy_file(stand_in_dll(f), dest,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
}

launcher_dir::~launcher_dir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when files are still locked.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path launcher_dir::trace_file(const std::string& flavour) const
{
    // The library writes its trace beside itself, so each flavour has its own trace.
    return path_ / L"libs" / flavour / L"webhost_trace.jsonl";
}

std::vector<json11::Json> launcher_dir::trace(const std::string& flavour) const
{
    return test_support::json_lines(trace_file(flavour));
}

std::vector<json11::Json> events(const std::vector<json11::Json>& trace, const std::string& name)
{
    std::vector<json11::Json> out;
    for (const auto& e : trace) {
        // Events lacking a string "ev" field give an empty string and never match a non-empty
        // name.
        if (e["ev"].string_value() == name)
            out.push_back(e);
    }
    return out;
}

std::shared_ptr<svr_cfgs> make_cfgs(const std::string& shell_ini_text)
{
    auto cfgs = std::make_shared<svr_cfgs>();
    cfgs->shell_ini = ini_parser::from_text(shell_ini_text);
    return cfgs;
}

namespace {
int quit_count = 0;
}

int quit_messages()
{
    return quit_count;
}

shell_run::shell_run(const std::string& ini, const std::string& url, bool hidden, bool skin, bool libs)
    : dir(skin, libs), cfgs(make_cfgs(ini)), mgr(shell::shells_mgr::instance())
{
    main = mgr->create(dir.path(), L"测试游戏", cfgs, url, hidden);
}

shell_run::~shell_run()
{
    // Reset clears the shared manager for the next test; the short pump lets the resulting
    // destruction messages be handled.
    mgr->reset();
    pump(20);
}

std::vector<HWND> shell_run::hosts(const std::string& flavour) const
{
    std::vector<HWND> out;
    for (const auto& e : events(dir.trace(flavour), "create_window_done")) {
        // Only hosts that were real windows when created are listed; handles come back from JSON
        // numbers through uintptr_t.
        if (e["is_window"].bool_value())
            out.push_back(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(e["wnd"].number_value())));
    }
    return out;
}

HWND shell_run::open(const std::string& url)
{
    // The new host is found by comparing trace entries before and after the call, so null means no
    // window was recorded, or the open function was absent.
    const size_t before = hosts().size();
    if (!mgr->dll || !mgr->dll->browser_window_open_ex)
        return nullptr;
    mgr->dll->browser_window_open_ex(mgr->dll.get(), url.c_str());
    const auto after = hosts();
    return after.size() > before ? after.back() : nullptr;
}

void pump(int ms)
{
    // End time wraps with the tick counter; the signed difference below keeps the comparison right
    // across the wrap, e.g. end 3 and now 0xFFFFFFFE give -5, so pumping continues. The do-while
    // makes at least one pass even for ms 0.
    const DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    MSG msg;
    do {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                ++quit_count;
                // Counting and skipping WM_QUIT keeps this loop running after the shell asks to
                // quit.
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Sleeping briefly between passes keeps the loop from spinning.
        Sleep(2);
    } while (static_cast<LONG>(GetTickCount() - end) < 0);
}

bool pump_until(const std::function<bool()>& pred, int timeout_ms)
{
    const DWORD end = GetTickCount() + static_cast<DWORD>(timeout_ms);
    // pred is checked before any pumping, so a condition that already holds returns true without
    // dispatching anything.
    while (!pred()) {
        if (static_cast<LONG>(GetTickCount() - end) >= 0)
            return false;
        pump(5);
    }
    return true;
}

namespace {

struct class_walk {
    std::wstring cls;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND w, LPARAM lp)
{
    auto* walk = reinterpret_cast<class_walk*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t buf[256];
    const int n = GetClassNameW(w, buf, 256);
    // GetClassNameW returns 0 on failure, which is treated as an empty class name; returning TRUE
    // continues the enumeration.
    if (pid == GetCurrentProcessId() && walk->cls == std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0))
        walk->found.push_back(w);
    return TRUE;
}

std::mutex spy_lock;
// Owned by the live message_spy; null when none exists, so the hook then records nothing.
std::vector<MSG>* spy_seen = nullptr;
UINT spy_msg = 0;

LRESULT CALLBACK spy_proc(int code, WPARAM wparam, LPARAM lparam)
{
    // Only messages removed from the queue are recorded, so a peek that leaves a message queued
    // does not record it twice; sent messages never pass through this hook.
    if (code == HC_ACTION && (wparam & PM_REMOVE)) {
        const MSG* m = reinterpret_cast<const MSG*>(lparam);
        std::lock_guard<std::mutex> hold(spy_lock);
        if (m && spy_seen && m->message == spy_msg)
            spy_seen->push_back(*m);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

namespace {

LRESULT CALLBACK refusing_proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    // Returning FALSE from WM_NCCREATE makes window creation fail.
    if (msg == WM_NCCREATE)
        return FALSE;
    return DefWindowProcW(wnd, msg, wparam, lparam);
}

}  // namespace

refusing_shell_class::refusing_shell_class()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Any existing registration is dropped first so this one can succeed; unregistering fails
    // while windows of the class still exist, hence the manager reset beforehand.
    UnregisterClassW(L"ruzevod_parent_wnd", instance);
    WNDCLASSEXW wc{sizeof(wc), 0,       refusing_proc,         0,      0, instance, nullptr, nullptr,
                   nullptr,    nullptr, L"ruzevod_parent_wnd", nullptr};
    ok_ = RegisterClassExW(&wc) != 0;
}

refusing_shell_class::~refusing_shell_class()
{
    UnregisterClassW(L"ruzevod_parent_wnd", GetModuleHandleW(nullptr));
}

std::vector<HWND> windows_of_class(const wchar_t* cls)
{
    class_walk walk{cls, {}};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&walk));
    return walk.found;
}

message_spy::message_spy(UINT msg)
{
    std::lock_guard<std::mutex> hold(spy_lock);
    // Each spy starts with an empty record and replaces the message being watched.
    spy_seen = new std::vector<MSG>();
    spy_msg = msg;
    hook_ = SetWindowsHookExW(WH_GETMESSAGE, spy_proc, nullptr, GetCurrentThreadId());
}

message_spy::~message_spy()
{
    // The hook is removed before the record is freed, so no later message can be written into
    // freed storage.
    if (hook_)
        UnhookWindowsHookEx(hook_);
    std::lock_guard<std::mutex> hold(spy_lock);
    delete spy_seen;
    spy_seen = nullptr;
}

std::vector<MSG> message_spy::seen() const
{
    std::lock_guard<std::mutex> hold(spy_lock);
    // Returns a copy taken under the lock.
    return spy_seen ? *spy_seen : std::vector<MSG>();
}

}  // namespace shell_test
