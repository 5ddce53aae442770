#include "launcher/app.h"

#include "foundation/str_util.h"
#include "shell/browser_dll_api.h"

namespace launcher {

app_state& state()
{
    static app_state s;
    return s;
}

int on_message(int /*msg*/, unsigned int /*wparam*/, long /*lparam*/, bool& /*handled*/)
{
    if (!state().loader)
        return 0;
    return 0;
}

bool on_create(HWND /*wnd*/, const std::wstring& /*cmd_line*/, const std::filesystem::path& /*exe_dir*/,
               const std::filesystem::path& /*exe_name*/)
{
    return true;
}

void on_timer()
{
    if (!state().loader)
        return;
}

bool on_close()
{
    // Before a loader runs there is nothing that may end the run.
    if (!state().loader)
        return false;
    return true;
}

int run_browser_subprocess(HINSTANCE instance, const std::filesystem::path& exe_dir)
{
    browser::dll_api api(exe_dir / L"libs" / L"cef" / L"webhost_cef.dll");
    if (!api.browser_other_run)
        return -1;
    return api.browser_other_run(instance);
}

void release_browser_host() {}

}  // namespace launcher

namespace {
HANDLE instance_mutex = nullptr;  // kept until the process ends
}

int create_instance_mutex()
{
    HANDLE h = CreateMutexW(nullptr, FALSE, L"zy-game-shell");
    if (!h)
        return 0;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    instance_mutex = h;
    return existed ? 2 : 1;
}

void show_fatal_and_quit(const std::string& utf8_text)
{
    const std::wstring text = str_util::to_wide(utf8_text);
    MessageBoxW(nullptr, text.c_str(), L"error", MB_OK);
    PostQuitMessage(0);
}
