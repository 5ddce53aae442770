#include "connectors/game_process.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "foundation/file_ops.h"
#include "foundation/last_error.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "foundation/win_utils.h"

namespace client_game {

namespace {

DWORD window_process(HWND wnd) noexcept
{
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    return pid;
}

// Per UI thread, like the task pool: the connectors launch on it and the
// launch step takes the process there.
std::map<DWORD, std::shared_ptr<game_process>>& started()
{
    static std::map<DWORD, std::shared_ptr<game_process>> slots;
    return slots;
}

}  // namespace

game_process::game_process(raii::unique_handle process, DWORD id) noexcept
    : process_(std::move(process)), id_(id)
{
}

bool game_process::running() const noexcept
{
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

HWND game_process::find_window() const noexcept
{
    utils::process_window_search search{id_, nullptr};
    EnumWindows(&utils::enum_find_process_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool game_process::owns(HWND wnd) const noexcept
{
    return wnd && IsWindow(wnd) && window_process(wnd) == id_;
}

bool post_maximize(HWND wnd, DWORD pid) noexcept
{
    // The handle may have been reused by another program's window since.
    if (!wnd || !IsWindow(wnd) || window_process(wnd) != pid)
        return false;
    return PostMessageW(wnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0) != FALSE;
}

bool launch(const std::wstring& exe, const std::wstring& cmd, HWND* out_wnd)
{
    if (out_wnd)
        *out_wnd = nullptr;
    started().erase(GetCurrentThreadId());

    if (exe.empty()) {
        log_printf("no game executable to start");
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (utils::is_directory(exe)) {
        // The server's [game] pkg_path names the executable inside res.
        log_printf(
            "game executable is a folder, not a program: \"%s\" ([game] pkg_path must name the "
            "game's executable inside res)",
            str_util::from_wide(exe).c_str());
        SetLastError(ERROR_DIRECTORY);
        return false;
    }

    HWND wnd = nullptr;
    raii::unique_handle process;
    if (!utils::create_process(cmd, SW_SHOW, &wnd, exe, &process)) {
        const utils::last_error err;
        log_printf("start game failed: \"%s\", error %lu", str_util::from_wide(exe).c_str(), err.code());
        err.restore();  // the caller reports it
        return false;
    }
    const DWORD pid = GetProcessId(process.get());
    auto game = std::make_shared<game_process>(std::move(process), pid);
    started()[GetCurrentThreadId()] = game;
    if (out_wnd)
        *out_wnd = wnd;
    log_printf("game process %lu started, window %p", pid, static_cast<void*>(wnd));

    if (wnd) {
        std::weak_ptr<game_process> weak = game;
        task_pool::set_timeout(maximize_delay_ms, nullptr, [wnd, pid, weak](task_pool::timer*, void*) {
            // The game's window as it stands now, found as at the start: a
            // splash that is closing gives way to the game's own window.
            HWND target = wnd;
            if (const auto g = weak.lock(); g && g->running()) {
                if (HWND now = g->find_window())
                    target = now;
            }
            if (post_maximize(target, pid))
                log_printf("maximize game window %p", static_cast<void*>(target));
        });
    }
    return true;
}

std::shared_ptr<game_process> take_started()
{
    auto& slots = started();
    const auto it = slots.find(GetCurrentThreadId());
    if (it == slots.end())
        return nullptr;
    auto game = std::move(it->second);
    slots.erase(it);
    return game;
}

}  // namespace client_game
