#pragma once
// The launcher's watch over a client game it started: the game's process as
// well as its window, so that a game that runs without a window, or whose
// first window (a splash) closes, neither ends the run early nor leaves the
// launcher hidden after the game has gone.

#include <windows.h>

#include <cstdint>
#include <memory>

namespace client_game {
class game_process;
}

namespace shell {

enum class game_state {
    running,
    window_changed,  // game_wnd now holds the game's new window
    ended,           // the process has ended and its window is gone
};

class game_watch {
public:
    // Windows of a running game are looked for at most this often.
    static constexpr std::int64_t find_interval_ms = 200;

    explicit game_watch(std::shared_ptr<client_game::game_process> game);

    // One look, on every tick; never waits. game_wnd is the watched window:
    // while the process runs, one that is gone (or none yet) is cleared and
    // looked for again.
    game_state step(HWND& game_wnd, std::int64_t now_ms);

    const std::shared_ptr<client_game::game_process>& game() const { return game_; }

private:
    std::shared_ptr<client_game::game_process> game_;
    std::int64_t next_find_ms_ = 0;
};

}  // namespace shell
