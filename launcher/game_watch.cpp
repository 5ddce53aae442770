/*
 * Follows a started game through both its process and its window. Each step drops a window handle
 * that no longer names a window. While the process runs without a window, it looks for one at most
 * every find_interval_ms. It reports ended only when the process has stopped and no window is
 * left.
 */
#include "launcher/game_watch.h"

#include <utility>

#include "connectors/game_process.h"

namespace shell {

game_watch::game_watch(std::shared_ptr<client_game::game_process> game) : game_(std::move(game)) {}

game_state game_watch::step(HWND& game_wnd, std::int64_t now_ms)
{
    if (game_wnd && !IsWindow(game_wnd))
        game_wnd = nullptr;
    if (!game_ || !game_->running())
        return game_wnd ? game_state::running : game_state::ended;
    if (game_wnd || now_ms < next_find_ms_)
        return game_state::running;
    next_find_ms_ = now_ms + find_interval_ms;
    if (HWND found = game_->find_window()) {
        game_wnd = found;
        return game_state::window_changed;
    }
    return game_state::running;
}

}  // namespace shell
