#pragma once
// Turning the texts read from a command ring into JSON commands.

#include "foundation/json11.h"

#include <cstddef>
#include <functional>

namespace pipe {

// Reads texts from next() until it gives null, or max_msgs texts have been
// taken (a busy writer must not hold the caller for ever). Each valid JSON
// text goes to on_cmd; any other is logged and dropped. Returns the number of
// texts taken.
std::size_t drain_cmds(const std::function<const char*()>& next,
                       const std::function<void(const json11::Json&)>& on_cmd, std::size_t max_msgs);

}  // namespace pipe
