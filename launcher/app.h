#pragma once
// Start-up state of the run and the application window's hooks.

#include "foundation/com_win.h"
#include "foundation/fatal.h"
#include "install/shell_install.h"

#include <windows.h>

#include <memory>
#include <string>

namespace shell {
class loader;
}

namespace launcher {

// Lives for the whole process: the hooks refer to it from the window
// procedure until the process ends.
struct app_state {
    HINSTANCE instance = nullptr;
    std::shared_ptr<shell::shell_install> install;
    std::shared_ptr<shell::loader> loader;  // set by the loader start
};

app_state& state();

int on_message(int msg, unsigned int wparam, long lparam, bool& handled);
bool on_create(HWND wnd, const std::wstring& cmd_line, const std::filesystem::path& exe_dir,
               const std::filesystem::path& exe_name);
void on_timer();
bool on_close();

// Runs the browser host library's sub-process entry; -1 without the library
// or its export.
int run_browser_subprocess(HINSTANCE instance, const std::filesystem::path& exe_dir);

// Releases the browser host library after the loop, before static destruction.
void release_browser_host();

// Ends the transfers in flight so that no worker holds the process after the
// run, and makes later ones fail at once.
void abort_transfers();

// After the loop: stops the UI thread's task pool (queued work never runs,
// running work is told to stop) and waits at most wait_ms for it; when work is
// still running then, ends the process with exit_code at once instead of
// joining it in static destruction.
void end_workers(int exit_code, unsigned wait_ms = 1000);

}  // namespace launcher

// 0 when the mutex cannot be made, 2 when another instance holds it, else 1.
int create_instance_mutex();

// Lets a new build of the launcher take the guard: closes the handle taken by
// create_instance_mutex. True when this process held one.
bool release_instance_mutex();
