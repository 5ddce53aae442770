#include "server_config/completion_gate.h"

#include <utility>

completion_gate::completion_gate(int parts, done_fn done) : pending_(parts), done_(std::move(done)) {}

void completion_gate::part_done(const char* error)
{
    if (pending_ > 0)
        --pending_;
    if (fired_)
        return;
    if (!error && pending_ > 0)
        return;
    fired_ = true;
    // done may release whoever owns this gate: run it from a local copy and
    // touch nothing afterwards.
    done_fn done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(error);
}
