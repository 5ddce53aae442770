#pragma once
// One client connection: TCP with a bounded non-blocking connect, plus TLS
// with the peer's chain and host name verified against the system roots.
// Results use mbedTLS's negative error codes.

#include "net/http_parser.h"
#include "net/receive_ring.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace https {

// Winsock and the PSA crypto core are started once, before any worker runs.
void net_global_init();

// Stops every exchange in flight and refuses new ones, for a run that is
// closing: blocked connects, reads and writes fail at once (status -1).
void abort_all();
// Allows exchanges again after abort_all.
void allow_all();

// "<what>:<library description>(<code>)"
std::string net_error_text(const char* what, int code);

// Connects to the first address of the list that accepts within the time left
// of timeout_ms; a refused address gives way to the next one. 0 with sock set,
// or a negative code.
int connect_first(const addrinfo* list, std::uint32_t timeout_ms, SOCKET& sock);

class connection {
public:
    connection() = default;
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    ~connection();

    // TCP connect within timeout_ms over every resolved address, then the TLS
    // handshake for https. 0 or a negative code.
    int open(const url_t& url, std::uint32_t timeout_ms);
    // 0 once every byte is written, else a negative code.
    int write_all(const char* data, std::size_t len);
    // Bytes read (> 0), 0 at the end of the stream, or a negative code. Over
    // TLS one call returns as many whole records as are already received, so
    // a large buffer is filled without waiting for more than the first.
    int read(char* buf, std::size_t len, std::uint32_t plain_timeout_ms);
    void disconnect();

    bool is_tls() const { return tls_; }

private:
    // Raw TLS input comes in on a thread of its own, so that the thread that
    // decrypts never waits in a recv (each costs wineserver round trips under
    // Wine); one recv serves many records.
    static constexpr std::size_t ring_size = 1024 * 1024;
    static constexpr std::size_t ring_receive = 256 * 1024;
    static constexpr std::size_t tls_read_size = 256 * 1024;

    static int bio_send(void* ctx, const unsigned char* buf, size_t len);
    static int bio_recv(void* ctx, unsigned char* buf, size_t len);
    int connect_tcp(const std::string& host, const std::string& port, std::uint32_t timeout_ms);
    int setup_tls(const std::string& host);
    int handshake();
    void set_recv_timeout(std::uint32_t ms);
    int recv_tls(unsigned char* buf, std::size_t len);
    int read_tls(unsigned char* buf, std::size_t len);
    bool tls_record_waiting();

    SOCKET sock_ = INVALID_SOCKET;
    std::uint32_t recv_timeout_ms_ = 0;
    receive_ring ring_{ring_size, ring_receive};
    // The end or failure met after data were returned, given by the next read.
    int deferred_ = 0;
    bool tls_ = false;
    bool tls_objects_ = false;
    bool tls_ready_ = false;
    mbedtls_entropy_context entropy_{};
    mbedtls_ctr_drbg_context drbg_{};
    mbedtls_ssl_config conf_{};
    mbedtls_ssl_context ssl_{};
};

}  // namespace https
