#pragma once
// Fault injection for tests of the update road: named points where the
// process can be made to die the way a power cut or the task manager ends it,
// with no clean-up of any kind. Unarmed, a point costs one atomic load.
//
// RUZEVOD_KILL_AT="<name>" or "<name>#<n>" arms the n-th arrival (1 when
// omitted) at the point of that name; "*" counts every point. The variable is
// read once at start and removed from the environment, so processes started
// by this one are not armed.

#include <functional>
#include <string>

namespace kill_point {

// Exit code of a process ended at a point.
inline constexpr unsigned exit_code = 86;

// Reads and clears RUZEVOD_KILL_AT; call once, first thing in the process.
// on_hit as for arm.
void arm_from_environment(std::function<void(const std::string& point)> on_hit = {});

// Arms name ("*" for any point) at its n-th arrival. on_hit replaces the
// termination (tests of one process throw from it); an empty name disarms.
void arm(const std::string& name, int nth, std::function<void(const std::string& point)> on_hit = {});

bool armed();

// A point on the road; ends the process when it is the armed arrival.
void reached(const std::string& name);

}  // namespace kill_point
