/*
 * Keeps the order of messages written to one ring while the ring is full. Each send first flushes
 * what waits, so a new message can reach the ring directly only when nothing is queued ahead of
 * it. flush writes from the front and stops at the first write that is not ok. bytes_ always
 * equals the summed size of msgs_, and last_status_ records the outcome of the most recent write.
 */
#include "connectors/send_queue.h"

#include <utility>

namespace pipe {

send_queue::send_queue(std::size_t max_msgs, std::size_t max_bytes)
    : max_msgs_(max_msgs), max_bytes_(max_bytes)
{
}

send_result send_queue::send(ring& r, std::string_view text)
{
    if (text.size() > r.max_text())
        return send_result::too_large;
    // Flushing first lets older messages go out before the new one is tried.
    flush(r);
    if (msgs_.empty()) {
        last_status_ = r.try_write(text);
        if (last_status_ == ring_status::ok)
            return send_result::written;
        // Anything else but full or an unusable header was ruled out above;
        // both may pass, so the message waits.
    }
    // bytes_ never exceeds max_bytes_, so the subtraction cannot wrap. For example, with max_bytes
    // 100, 90 waiting and a 20-byte text, 20 > 10 and the text is dropped.
    if (msgs_.size() >= max_msgs_ || text.size() > max_bytes_ - bytes_)
        return send_result::dropped;
    msgs_.emplace_back(text);
    bytes_ += text.size();
    return send_result::queued;
}

std::size_t send_queue::flush(ring& r)
{
    std::size_t written = 0;
    while (!msgs_.empty()) {
        last_status_ = r.try_write(msgs_.front());
        if (last_status_ != ring_status::ok)
            break;
        bytes_ -= msgs_.front().size();
        msgs_.pop_front();
        ++written;
    }
    return written;
}

std::deque<std::string> send_queue::take_all()
{
    bytes_ = 0;
    return std::exchange(msgs_, {});
}

}  // namespace pipe
