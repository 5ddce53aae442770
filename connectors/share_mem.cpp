/*
 * Wraps one named shared mapping as a ring with a writing queue in front of it. The constructor
 * opens or creates the mapping, checks its size and places a ring over the view. Writers hold
 * write_lock_ to flush the queue and send, and a final flush runs in the destructor. Reads copy
 * each message into scratch_, and header faults that repeat are logged once until a read succeeds.
 */
#include "connectors/share_mem.h"

#include "connectors/pipe_cmds.h"
#include "foundation/last_error.h"
#include "foundation/log.h"
#include "foundation/str_util.h"

#include <windows.h>

#include <string_view>

namespace pipe {

namespace {

// The start of a message for a log line, never cut inside a UTF-8 sequence.
std::string_view preview(std::string_view text)
{
    constexpr std::size_t max_preview = 200;
    if (text.size() <= max_preview)
        return text;
    // Steps back past UTF-8 continuation bytes (10xxxxxx), so the cut lands before a lead byte. If
    // byte 200 continues a sequence that began at byte 199, n becomes 199.
    std::size_t n = max_preview;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

}  // namespace

// The queue may hold at most one data area of text, which is size minus the header, or 0 when size
// is smaller than the header.
share_mem::share_mem(const std::string& name, std::uint32_t size)
    : name_(name), pending_(max_pending_msgs, size > ring::header_size ? size - ring::header_size : 0)
{
    if (size < ring::min_mapping) {
        error = log_printf("cmd pipe ring %s: size %u too small", name.c_str(), static_cast<unsigned>(size));
        return;
    }
    const std::wstring wide_name = str_util::to_wide(name);
    // Opens an existing mapping first, so a mapping made by the other side is reused.
    mapping_.reset(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide_name.c_str()));
    if (!mapping_) {
        mapping_.reset(
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, wide_name.c_str()));
        // Read at once: any later call may overwrite the last error. Someone
        // else may have made it between our open and create.
        const utils::last_error last;
        if (!mapping_) {
            error = "CreateFileMappingA last error:" + std::to_string(last.code());
            return;
        }
        // ERROR_ALREADY_EXISTS means the other side won the race, so this side did not create the
        // mapping and must not clear it.
        created_ = last.code() != ERROR_ALREADY_EXISTS;
    }

    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!view_) {
        error = "MapViewOfFile failed!";
        return;
    }
    // A mapping made by someone else with a smaller size must not be used as
    // if it had ours (the region is page-rounded, so this is exact for the
    // page-multiple sizes the pipe uses).
    MEMORY_BASIC_INFORMATION info = {};
    if (!VirtualQuery(view_.get(), &info, sizeof info) || info.RegionSize < size) {
        error = log_printf("cmd pipe ring %s: mapping of %lu bytes is smaller than %u", name.c_str(),
                           static_cast<unsigned long>(info.RegionSize), static_cast<unsigned>(size));
        view_.reset();
        return;
    }

    auto r = std::make_unique<ring>(std::span<std::byte>(static_cast<std::byte*>(view_.get()), size));
    // Only the creator clears the ring, which keeps messages the other side has already written.
    // Both sides stamp it.
    if (created_)
        r->clear();
    r->stamp();
    ring_ = std::move(r);
    // Gives each read a buffer as large as the whole mapping, into which read_msg returns
    // pointers.
    scratch_.assign(size, '\0');
}

void share_mem::log_once(const std::string& text)
{
    // Only a text equal to the last logged one is skipped, so alternating faults are each logged.
    if (text == last_logged_)
        return;
    last_logged_ = text;
    log_printf("%s", text.c_str());
}

share_mem::~share_mem()
{
    std::lock_guard lock(write_lock_);
    // Makes a final attempt to send. Whatever is still left is discarded after its count and bytes
    // are taken for the log line.
    flush_locked();
    if (pending_.empty())
        return;
    const std::size_t count = pending_.size(), bytes = pending_.bytes();
    pending_.take_all();
    log_printf("cmd pipe %s closed with %u messages (%u bytes) never sent", name_.c_str(),
               static_cast<unsigned>(count), static_cast<unsigned>(bytes));
}

bool share_mem::write_msg(const char* text)
{
    if (!ring_ || !text)
        return false;
    const std::string_view msg(text);
    std::lock_guard lock(write_lock_);
    // Resets stall_logged_ and logs the recovery when the queue empties. send flushes again, but
    // without that bookkeeping.
    flush_locked();
    switch (pending_.send(*ring_, msg)) {
        case send_result::written:
            return true;
        case send_result::queued:
            // Logs one line per stall. flush_locked clears the flag once the queue is empty.
            if (!stall_logged_) {
                stall_logged_ = true;
                log_printf("cmd pipe %s %s: message of %u bytes queued", name_.c_str(),
                           pending_.last_status() == ring_status::full ? "full" : "header unusable",
                           static_cast<unsigned>(msg.size()));
            }
            return true;
        case send_result::too_large:
            log_printf("cmd pipe message of %u bytes can never fit (at most %u); refused",
                       static_cast<unsigned>(msg.size()), static_cast<unsigned>(ring_->max_text()));
            return false;
        case send_result::dropped: {
            const std::string_view head = preview(msg);
            log_printf(
                "cmd pipe %s queue full (%u messages, %u bytes waiting); newest message of %u bytes "
                "dropped: %.*s",
                name_.c_str(), static_cast<unsigned>(pending_.size()),
                static_cast<unsigned>(pending_.bytes()), static_cast<unsigned>(msg.size()),
                static_cast<int>(head.size()), head.data());
            return false;
        }
    }
    // Reached only for a value outside the listed results.
    return false;
}

bool share_mem::flush()
{
    std::lock_guard lock(write_lock_);
    flush_locked();
    return pending_.empty();
}

std::size_t share_mem::pending() const
{
    std::lock_guard lock(write_lock_);
    return pending_.size();
}

void share_mem::flush_locked()
{
    if (!ring_ || pending_.empty())
        return;
    pending_.flush(*ring_);
    // Logs only when messages had been waiting, because of the early return above.
    if (pending_.empty()) {
        stall_logged_ = false;
        log_printf("cmd pipe %s has room again: every queued message sent", name_.c_str());
    }
}

const char* share_mem::read_msg()
{
    if (!ring_)
        return nullptr;
    std::string_view text;
    std::string err;
    switch (ring_->read(scratch_, text, err)) {
        case ring_status::ok:
            // After a good read, a header fault seen again is logged anew.
            last_logged_.clear();
            // The text lives in scratch_ and stays valid until the next read.
            return text.data();
        case ring_status::bad_frame:
            log_printf("%s", err.c_str());
            return nullptr;
        case ring_status::bad_header:
            log_once(err);
            return nullptr;
        default:
            return nullptr;
    }
}

void share_mem::drain_cmds(const std::function<void(const json11::Json&)>& on_cmd)
{
    if (!ring_)
        return;
    // No more messages than the ring can hold at once (a frame is at least 5 bytes).
    const std::size_t bound = ring_->capacity() / (ring::length_size + 1) + 1;
    pipe::drain_cmds([this] { return read_msg(); }, on_cmd, bound);
}

}  // namespace pipe
