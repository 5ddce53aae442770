/*
 * Starts the launcher process. Kill points are armed from the environment, and the install state
 * is recorded on the shared app state. A command line holding "--no-sandbox" makes this process a
 * browser subprocess that returns its own code. Otherwise the main window runs its message loop
 * with the launcher's handlers, and teardown follows in a fixed order once the loop ends.
 */
#include "foundation/kill_point.h"
#include "foundation/win_utils.h"
#include "launcher/app.h"
#include "resources/resource_ids.h"

#include <windows.h>

#include <filesystem>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR cmd_line_arg, int show)
{
    kill_point::arm_from_environment();
    const std::wstring cmd_line = cmd_line_arg ? cmd_line_arg : L"";
    const std::filesystem::path exe = utils::get_module_path();
    const auto exe_dir = exe.parent_path();
    const auto exe_name = exe.filename();

    auto& app = launcher::state();
    app.instance = instance;
    app.install = std::make_shared<shell::shell_install>(exe_dir, exe_name, cmd_line);

    // Browser subprocesses share this executable and never create the main window.
    if (cmd_line.find(L"--no-sandbox") != std::wstring::npos) {
        const int code = launcher::run_browser_subprocess(instance, exe_dir);
        app.install.reset();
        return code;
    }

    com_win::win::params params;
    params.instance_handle = instance;
    params.cmd_line = cmd_line;
    params.show_cmd = show;
    params.accel_id = IDR_ACCELERATORS;
    params.big_icon_id = IDI_APP_BIG;
    params.small_icon_id = IDI_APP_SMALL;
    params.class_name = L"Launcher_RuZevod";

    auto* window = com_win::win::instance();
    const int code = window->run(params, launcher::on_message, launcher::on_create, launcher::on_timer,
                                 launcher::on_close);
    // The run is over: off the screen at once, and no transfer may keep the
    // workers (and so the process, with its mutex) alive.
    if (window->hwnd() && IsWindow(window->hwnd()))
        ShowWindow(window->hwnd(), SW_HIDE);
    // Transfers are aborted and the browser host released before the loader and install state are
    // dropped; the workers end last, with the loop's exit code.
    launcher::abort_transfers();
    launcher::release_browser_host();
    app.loader.reset();
    app.install.reset();
    launcher::end_workers(code);
    return code;
}
