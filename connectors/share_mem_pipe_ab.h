#pragma once
// The game command pipe: ring a carries the game's commands to the launcher,
// ring b the launcher's to the game. Both are named "<key>-<suffix>".

#include "connectors/share_mem.h"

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

    share_mem a;
    share_mem b;
};

}  // namespace pipe
