#pragma once
// A scripted HTTP server on 127.0.0.1 running inside the test process: each
// accepted connection runs the test's script on its own thread, which decides
// what is sent, in which pieces, with which pauses and how the connection ends.

#include <winsock2.h>

#include "tests/unit/support/gzip.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace net_test {

// Directory of the files that the test fixtures generate (certificates,
// archives), as a Windows path; empty when the fixtures did not run.
std::string data_dir();
std::string read_file(const std::string& path);

struct tls_setup {
    std::string cert_file;  // PEM, leaf first then the chain
    std::string key_file;
    int version = 0;  // 0 any, 12 only TLS 1.2, 13 only TLS 1.3
};

class server;

class conn {
public:
    // The request head up to the empty line (bounded wait); empty when the
    // peer went away first.
    std::string read_request();
    // Sends in pieces of `piece` bytes (0: at once) with a pause between them.
    bool send(std::string_view bytes, std::size_t piece = 0, int pause_ms = 0);
    // TLS: sends bytes as one record whose first `head` wire bytes go out at
    // once and the rest only when released() turns true (or after limit_ms).
    // True when released() did.
    bool send_split_record(std::string_view bytes, std::size_t head, const std::function<bool()>& released,
                           int limit_ms);
    void close();         // orderly close (TLS: with the close notification)
    void close_silent();  // TLS: no close notification, just the TCP close
    void close_reset();   // abortive close (RST)
    // Waits until the client closes (or the limit passes), then closes.
    // True when the client closed first.
    bool hold_open(int limit_ms);

    bool closed() const { return sock_ == INVALID_SOCKET; }

private:
    friend class server;
    struct tls_state;
    conn(SOCKET s, tls_state* tls, server* owner);
    ~conn();
    int raw_read(char* buf, int len, int timeout_ms);

    SOCKET sock_;
    tls_state* tls_;
    server* owner_;
};

class server {
public:
    using script = std::function<void(conn&)>;

    explicit server(script s, const tls_setup* tls = nullptr);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>" or "https://localhost:<port><path>"
    std::string url(const std::string& path = "/") const;

    int hits() const { return hits_.load(); }
    int max_active() const { return max_active_.load(); }
    int tls_version() const { return tls_version_.load(); }  // 0x0303 TLS 1.2, 0x0304 TLS 1.3
    int handshake_failures() const { return handshake_failures_.load(); }
    std::vector<std::string> requests() const;

private:
    friend class conn;
    struct tls_config;
    void accept_loop();
    void serve(SOCKET s);

    script script_;
    std::unique_ptr<tls_config> tls_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> hits_{0};
    std::atomic<int> active_{0};
    std::atomic<int> max_active_{0};
    std::atomic<int> tls_version_{0};
    std::atomic<int> handshake_failures_{0};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 that nobody listens on.
int refused_port();

using test_support::gzip;

}  // namespace net_test
