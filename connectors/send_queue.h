#pragma once
// The writing end of one command ring with a bounded queue in front of it: a
// message the ring cannot take now waits here and goes out, in order, on a
// later flush. Nothing here blocks and nothing knows about Windows.

#include "connectors/ring.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace pipe {

enum class send_result {
    written,    // in the ring now
    queued,     // behind earlier messages or a full ring; a later flush sends it
    too_large,  // could never fit the ring; refused
    dropped,    // the queue is at its bounds; this (newest) message is refused
};

class send_queue {
public:
    // Bounds of what may wait: at most max_msgs messages and max_bytes text bytes.
    send_queue(std::size_t max_msgs, std::size_t max_bytes);

    // Writes text behind everything still queued: straight into the ring when
    // nothing waits and there is room, else at the end of the queue. When the
    // queue is full the new message is the one refused, so every message
    // already accepted still arrives, in the order it was accepted.
    send_result send(ring& r, std::string_view text);

    // Writes waiting messages, oldest first, until the queue is empty or the
    // ring takes no more. Returns how many were written.
    std::size_t flush(ring& r);

    bool empty() const { return msgs_.empty(); }
    std::size_t size() const { return msgs_.size(); }
    std::size_t bytes() const { return bytes_; }
    // Why the last write attempt did not go through: full or bad_header (ok
    // when it did).
    ring_status last_status() const { return last_status_; }

    // Takes every waiting message out (the owner logs what is lost).
    std::deque<std::string> take_all();

private:
    std::deque<std::string> msgs_;
    std::size_t bytes_ = 0;
    std::size_t max_msgs_;
    std::size_t max_bytes_;
    ring_status last_status_ = ring_status::ok;
};

}  // namespace pipe
