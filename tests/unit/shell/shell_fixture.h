#pragma once
// Helpers of the shell tests: a launcher folder with the stand-in browser
// host library and a generated shell skin, a server configuration from INI
// text, bounded message pumping, and the stand-in's trace.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json11.h"

class svr_cfgs;

namespace shell {
class shells_mgr;
class shell_wnd;
}  // namespace shell

namespace shell_test {

// The stand-in library in one of its builds, as the test program finds it
// beside itself: "cef", "ie", or a variant folder ("no_init", "no_other_run").
std::filesystem::path stand_in_dll(const std::string& which);

// A fresh launcher folder under the temporary folder, removed with the object.
class launcher_dir {
public:
    // skin: write skin/shell_ui.json; flavours: copy the stand-in into
    // libs/cef and libs/ie.
    explicit launcher_dir(bool skin = true, bool flavours = true);
    ~launcher_dir();
    const std::filesystem::path& path() const { return path_; }
    // The stand-in's trace beside the given flavour.
    std::filesystem::path trace_file(const std::string& flavour = "cef") const;
    std::vector<json11::Json> trace(const std::string& flavour = "cef") const;

private:
    std::filesystem::path path_;
};

// Events of a trace with the given name.
std::vector<json11::Json> events(const std::vector<json11::Json>& trace, const std::string& name);

// A server configuration whose shell document is the given INI text.
std::shared_ptr<svr_cfgs> make_cfgs(const std::string& shell_ini_text);

// One run of the shell window manager in its own launcher folder; the manager
// is reset when the object goes.
class shell_run {
public:
    shell_run(const std::string& ini, const std::string& url, bool hidden = false, bool skin = true,
              bool libs = true);
    ~shell_run();
    shell_run(const shell_run&) = delete;
    shell_run& operator=(const shell_run&) = delete;

    // Host windows the library was given, in order.
    std::vector<HWND> hosts(const std::string& flavour = "cef") const;
    // Opens url through browser_window_open_ex; the new host window or null.
    HWND open(const std::string& url);

    launcher_dir dir;
    std::shared_ptr<svr_cfgs> cfgs;
    shell::shells_mgr* mgr;
    shell::shell_wnd* main = nullptr;
};

// Dispatches the thread's messages for ms milliseconds; WM_QUIT is counted, not obeyed.
int quit_messages();
void pump(int ms);
// Dispatches messages until pred holds; false after timeout_ms.
bool pump_until(const std::function<bool()>& pred, int timeout_ms = 5000);

// Top-level windows of this process of the given class.
std::vector<HWND> windows_of_class(const wchar_t* cls);

// While it lives, "ruzevod_parent_wnd" is a class whose windows cannot be
// made (its procedure refuses WM_NCCREATE). Needs the manager reset first.
class refusing_shell_class {
public:
    refusing_shell_class();
    ~refusing_shell_class();
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// A message hook on this thread that records every retrieved message with the
// given number (0x10403 is never dispatched to a procedure under Wine).
class message_spy {
public:
    explicit message_spy(UINT msg);
    ~message_spy();
    std::vector<MSG> seen() const;

private:
    HHOOK hook_ = nullptr;
};

}  // namespace shell_test
