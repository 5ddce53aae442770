#pragma once
// A client game started from its executable: the launch that the connectors
// of the hall, the box and Steam share, and the owner of the started process,
// so that the launcher can watch the process as well as its window.

#include <windows.h>

#include <memory>
#include <string>

#include "foundation/win_handle.h"

namespace client_game {

// How long after the start the game's window is maximised.
inline constexpr int maximize_delay_ms = 2000;

class game_process {
public:
    game_process(raii::unique_handle process, DWORD id) noexcept;
    game_process(const game_process&) = delete;
    game_process& operator=(const game_process&) = delete;

    DWORD id() const noexcept { return id_; }
    HANDLE handle() const noexcept { return process_.get(); }
    // Whether the process still runs; never waits.
    bool running() const noexcept;
    // A visible top-level window of the process, or null.
    HWND find_window() const noexcept;
    // Whether wnd is (still) a window of this process.
    bool owns(HWND wnd) const noexcept;

private:
    raii::unique_handle process_;
    DWORD id_;
};

// Starts the game's executable `exe` with `cmd` as its whole command line,
// shown normally, and waits (bounded) until it is idle for input and has a
// visible top-level window, which goes to *out_wnd (null when none came).
// That window is maximised maximize_delay_ms later on this thread's task pool
// timer: posted, and only while it is still a window of the game (when it has
// gone, the game's current window is taken). The started process is kept for
// take_started. False when nothing was started: exe empty or a folder (a log
// line names it; GetLastError gives ERROR_DIRECTORY for a folder) or the
// start failed (GetLastError tells why).
bool launch(const std::wstring& exe, const std::wstring& cmd, HWND* out_wnd);

// The process that launch started last on this thread, handed over once;
// null when there is none.
std::shared_ptr<game_process> take_started();

// Posts SC_MAXIMIZE to wnd when it is a window of process pid; never waits
// for the other process. False when nothing was posted.
bool post_maximize(HWND wnd, DWORD pid) noexcept;

}  // namespace client_game
