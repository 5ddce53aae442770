#pragma once
// A small WebSocket client in the shape of an event manager: a manager, a
// connect that gives a connection, a poll that runs the handlers, the events
// open, message, error and close, text sends and an explicit free. Client
// role only, plain TCP: libwebsockets does the protocol underneath.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lws;
struct lws_context;

namespace ws {

// The adapter's own event numbers (what "on_event, ev:%d" logs).
enum class event : int {
    open = 1,     // the handshake is done: sends go out from now on
    message = 2,  // one whole message (all its fragments)
    error = 3,    // a failure; close follows
    close = 4,    // the connection is gone (data: why); it must not be used after this
};

class connection;
using handler = std::function<void(connection& conn, event ev, std::string_view data)>;

class connection {
public:
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    bool is_open() const { return open_ && !closed_; }
    bool is_closed() const { return closed_; }
    // Messages and bytes waiting to go out.
    std::size_t queued() const { return out_.size(); }
    // The texts of those messages, oldest first, including one the socket
    // has taken only in part; valid until the next poll. During the close
    // event these are the ones that never go.
    std::vector<std::string_view> unsent() const;

private:
    friend class manager;
    connection() = default;

    lws* wsi_ = nullptr;
    handler on_event_;
    bool announced_ = false;  // connect returned it: events may reach the handler
    bool open_ = false;
    bool closed_ = false;
    bool close_requested_ = false;
    bool dropping_ = false;       // the message in progress is too large: its rest is skipped
    bool front_partial_ = false;  // out_.front() is written in part; the engine holds its rest
    unsigned long long connect_tick_ = 0;
    std::string why_;  // why it closed, once known
    std::string in_;
    std::list<std::string> out_;  // each with room in front for the frame header
};

class manager {
public:
    // Largest message kept; larger ones are logged and dropped.
    static constexpr std::size_t max_message = 1 << 20;
    // Receive and service buffers: a large message takes few service calls.
    static constexpr std::size_t rx_buffer = 64 * 1024;
    // The engine's time-outs (connect, handshake, close): a hall on a busy
    // machine may take many seconds to answer the upgrade.
    static constexpr int handshake_timeout_s = 60;

    manager() = default;
    // free().
    ~manager();
    manager(const manager&) = delete;
    manager& operator=(const manager&) = delete;

    // Makes the engine; false when it cannot be made.
    bool init();
    bool initialised() const { return ctx_ != nullptr; }

    // Starts a connection to "ws://host:port/path" (or "http://..."); the
    // handshake finishes during later polls. Null when it cannot be started
    // (bad address, refused at once).
    connection* connect(const std::string& url, handler on_event);

    // One service pass that never waits; runs the handlers.
    void poll();

    // Queues one text message on an open connection and returns its byte
    // count; -1 (nothing queued) when the connection is not open.
    int send_text(connection* conn, std::string_view text);

    // Polls until nothing waits to be sent or timeout_ms has passed; true
    // when everything went out.
    bool flush(int timeout_ms);

    // Starts a normal close once what is queued has gone; close comes
    // through a later poll.
    void close(connection* conn);

    // Closes every connection and frees the engine, without calling any
    // handler; nothing when init never ran or failed.
    void free();

    // The engine's callback (one for every connection).
    int on_callback(lws* wsi, int reason, void* user, void* in, std::size_t len);

private:
    void emit(connection& c, event ev, std::string_view data = {});
    void finish(connection& c);
    bool pending_output() const;
    void collect();

    lws_context* ctx_ = nullptr;
    bool freeing_ = false;
    std::list<std::unique_ptr<connection>> conns_;
};

}  // namespace ws
