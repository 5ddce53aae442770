#pragma once
// One named page-file mapping holding one ring of the game command pipe.

#include "connectors/ring.h"
#include "connectors/send_queue.h"
#include "foundation/json11.h"
#include "foundation/win_handle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pipe {

class share_mem {
public:
    // At most this many messages wait for a full ring, and at most one ring's
    // data area of text.
    static constexpr std::size_t max_pending_msgs = 256;

    // Opens the mapping by name, or creates it with size bytes. On failure
    // there is no ring: error says why, reads find nothing and writes fail.
    share_mem(const std::string& name, std::uint32_t size);
    // Makes a last attempt to send what waits and logs what never went out.
    ~share_mem();
    share_mem(const share_mem&) = delete;
    share_mem& operator=(const share_mem&) = delete;

    bool ok() const { return ring_ != nullptr; }
    // Whether this side made the mapping (and cleared it).
    bool created() const { return created_; }

    // Writes one message without waiting. When the ring is full (or its
    // header is unusable for now), or earlier messages still wait, it is
    // queued behind them and a later flush() sends it. True when written or
    // queued; false (with a log line) when there is no ring, the message can
    // never fit, or the queue is at its bounds (the new message is dropped,
    // the queued ones stay). Safe from any thread.
    bool write_msg(const char* text);

    // Sends waiting messages, oldest first, as far as the ring has room; never
    // waits. True when nothing is left waiting. Safe from any thread.
    bool flush();

    // Messages waiting for room.
    std::size_t pending() const;

    // The next message, NUL-terminated, valid until the next read; null when
    // there is none. Bad frames are logged and what was unread is dropped.
    const char* read_msg();

    // Reads every message waiting now (bounded) and hands the JSON ones to
    // on_cmd; texts that are not JSON are logged and dropped.
    void drain_cmds(const std::function<void(const json11::Json&)>& on_cmd);

    std::string error;  // empty while the mapping works

private:
    void log_once(const std::string& text);
    // With write_lock_ held.
    void flush_locked();

    std::string name_;
    raii::unique_handle mapping_;
    raii::unique_view view_;
    std::unique_ptr<ring> ring_;
    std::vector<char> scratch_;
    bool created_ = false;
    std::string last_logged_;  // repeated header faults are logged once

    // The writing side: the queue, and whether its current stall was logged.
    mutable std::mutex write_lock_;
    send_queue pending_;
    bool stall_logged_ = false;
};

}  // namespace pipe
