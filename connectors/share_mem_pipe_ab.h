#pragma once
// The game command pipe: ring a carries the game's commands to the launcher,
// ring b the launcher's to the game. Both are named "<key>-<suffix>".
//
// Sending to the game never blocks: what a full ring b cannot take waits in
// a bounded queue and goes out, in order, on a later flush(). Whoever polls
// the pipe (the connector's poll_game_cmds) calls flush() on every poll.

#include "connectors/share_mem.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pipe {

class share_mem_pipe_ab {
public:
    // Size of each of the launcher's rings.
    static constexpr std::uint32_t default_size = 0x80000;

    // Never fails as a whole: a ring that could not be set up keeps its error.
    share_mem_pipe_ab(const std::string& key, std::uint32_t size, std::string suffix_a, std::string suffix_b);
    share_mem_pipe_ab(const share_mem_pipe_ab&) = delete;
    share_mem_pipe_ab& operator=(const share_mem_pipe_ab&) = delete;

    // Both rings usable.
    bool ok() const { return a.ok() && b.ok(); }

    // Sends one message to the game (ring b), behind any still queued. True
    // when written or queued; false when ring b is missing, the message can
    // never fit, or the queue is full (the new message is dropped and logged).
    bool write_msg(const char* text) { return b.write_msg(text); }

    // Sends what ring b could not take before, oldest first, without waiting.
    // True when nothing is left waiting.
    bool flush() { return b.flush(); }

    // Messages still waiting for room in ring b.
    std::size_t pending() const { return b.pending(); }

    share_mem a;
    share_mem b;
};

}  // namespace pipe
