#pragma once
// One named page-file mapping holding one ring of the game command pipe.

#include "connectors/ring.h"
#include "foundation/json11.h"
#include "foundation/win_handle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pipe {

class share_mem {
public:
    static constexpr int write_wait_ms = 10;
    static constexpr int default_write_timeout_ms = 2000;

    // Opens the mapping by name, or creates it with size bytes. On failure
    // there is no ring: error says why, reads find nothing and writes fail.
    share_mem(const std::string& name, std::uint32_t size);
    share_mem(const share_mem&) = delete;
    share_mem& operator=(const share_mem&) = delete;

    bool ok() const { return ring_ != nullptr; }
    // Whether this side made the mapping (and cleared it).
    bool created() const { return created_; }

    // Writes one message; waits in 10 ms steps while the ring is full, up to
    // the write time-out. False (and a log line) when there is no ring, the
    // message can never fit, the header is unusable or the wait ran out.
    bool write_msg(const char* text);

    // The next message, NUL-terminated, valid until the next read; null when
    // there is none. Bad frames are logged and what was unread is dropped.
    const char* read_msg();

    // Reads every message waiting now (bounded) and hands the JSON ones to
    // on_cmd; texts that are not JSON are logged and dropped.
    void drain_cmds(const std::function<void(const json11::Json&)>& on_cmd);

    void set_write_timeout(int ms) { write_timeout_ms_ = ms; }

    std::string error;  // empty while the mapping works

private:
    void log_once(const std::string& text);

    raii::unique_handle mapping_;
    raii::unique_view view_;
    std::unique_ptr<ring> ring_;
    std::vector<char> scratch_;
    bool created_ = false;
    int write_timeout_ms_ = default_write_timeout_ms;
    std::string last_logged_;  // repeated header faults are logged once
};

}  // namespace pipe
