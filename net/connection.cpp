#include "net/connection.h"

#include "foundation/task_pool.h"

#include "net/root_certs.h"

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/x509.h>
#include <psa/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace https {

namespace {

struct net_startup {
    net_startup()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 0), &data);
        // TLS 1.3 runs on the PSA core; it must be up before the first handshake.
        psa_crypto_init();
    }
    ~net_startup() { WSACleanup(); }
    net_startup(const net_startup&) = delete;
    net_startup& operator=(const net_startup&) = delete;
};

// Static initialisation runs before main, so before any worker thread exists.
const net_startup startup;

using clock_type = std::chrono::steady_clock;

// mbedTLS reads 0 as "wait forever"; nothing here waits forever.
constexpr std::uint32_t fallback_timeout_ms = 20000;

// The sockets of the exchanges in flight, so that closing the run can stop
// them: a shut-down socket wakes a blocked recv at once. Never destroyed,
// since workers may still close sockets while the process ends.
struct live_sockets {
    std::mutex lock;
    std::unordered_set<SOCKET> sockets;
    std::atomic<bool> aborted{false};
};

live_sockets& live()
{
    static auto* l = new live_sockets;
    return *l;
}

// Closing the run aborts every exchange; stopping the task pool ends those
// running on its workers.
bool aborted()
{
    return live().aborted.load(std::memory_order_acquire) || task_pool::stop_requested();
}

void track(SOCKET s)
{
    auto& l = live();
    std::lock_guard<std::mutex> g(l.lock);
    l.sockets.insert(s);
    if (l.aborted.load(std::memory_order_acquire))
        shutdown(s, SD_BOTH);
}

void close_socket(SOCKET& s)
{
    if (s != INVALID_SOCKET) {
        {
            // Forgotten before it is closed, so abort_all never touches a reused handle.
            auto& l = live();
            std::lock_guard<std::mutex> g(l.lock);
            l.sockets.erase(s);
        }
        shutdown(s, SD_BOTH);
        closesocket(s);
        s = INVALID_SOCKET;
    }
}

bool set_blocking(SOCKET s, bool blocking)
{
    u_long mode = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}

// One recv; the socket's receive time-out bounds the wait.
int recv_some_raw(SOCKET s, unsigned char* buf, std::size_t len)
{
    if (s == INVALID_SOCKET)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    const int n =
        recv(s, reinterpret_cast<char*>(buf), static_cast<int>(std::min<std::size_t>(len, INT_MAX)), 0);
    // An aborted exchange is a failure, never an end of stream that could
    // pass for a complete body.
    if (aborted())
        return MBEDTLS_ERR_NET_CONN_RESET;
    if (n >= 0)
        return n;
    const int err = WSAGetLastError();
    if (err == WSAETIMEDOUT)
        return MBEDTLS_ERR_SSL_TIMEOUT;
    if (err == WSAEWOULDBLOCK)
        return MBEDTLS_ERR_SSL_WANT_READ;
    if (err == WSAECONNRESET || err == WSAECONNABORTED)
        return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_RECV_FAILED;
}

int send_some(SOCKET s, const unsigned char* buf, std::size_t len)
{
    if (s == INVALID_SOCKET)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    if (aborted())
        return MBEDTLS_ERR_NET_CONN_RESET;
    const int n = ::send(s, reinterpret_cast<const char*>(buf),
                         static_cast<int>(std::min<std::size_t>(len, INT_MAX)), 0);
    if (n >= 0)
        return n;
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (err == WSAECONNRESET || err == WSAECONNABORTED)
        return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

}  // namespace

int connection::bio_send(void* ctx, const unsigned char* buf, size_t len)
{
    return send_some(static_cast<connection*>(ctx)->sock_, buf, len);
}

int connection::bio_recv(void* ctx, unsigned char* buf, size_t len)
{
    return static_cast<connection*>(ctx)->recv_tls(buf, len);
}

void net_global_init()
{
    (void)startup;
}

void abort_all()
{
    auto& l = live();
    std::lock_guard<std::mutex> g(l.lock);
    l.aborted.store(true, std::memory_order_release);
    for (SOCKET s : l.sockets)
        shutdown(s, SD_BOTH);
}

void allow_all()
{
    live().aborted.store(false, std::memory_order_release);
}

std::string net_error_text(const char* what, int code)
{
    char desc[256] = {};
    mbedtls_strerror(code, desc, sizeof desc);
    return std::string(what) + ":" + desc + "(" + std::to_string(code) + ")";
}

connection::~connection()
{
    disconnect();
}

void connection::disconnect()
{
    if (tls_ready_ && sock_ != INVALID_SOCKET)
        mbedtls_ssl_close_notify(&ssl_);
    tls_ready_ = false;
    if (ring_.running()) {
        // The receiving thread leaves its recv once the socket is shut down.
        if (sock_ != INVALID_SOCKET)
            shutdown(sock_, SD_BOTH);
        ring_.stop();
    }
    close_socket(sock_);
    deferred_ = 0;
    recv_timeout_ms_ = 0;
    if (tls_objects_) {
        mbedtls_ssl_free(&ssl_);
        mbedtls_ssl_config_free(&conf_);
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
        tls_objects_ = false;
    }
}

int connection::open(const url_t& url, std::uint32_t timeout_ms)
{
    disconnect();
    tls_ = url.https;
    if (tls_) {
        const int r = setup_tls(url.host);
        if (r != 0)
            return r;
    }
    int r = connect_tcp(url.host, url.port, timeout_ms);
    if (r != 0)
        return r;
    // Sends are bounded too: a peer that stops reading cannot hold the thread.
    // The receive buffer is left to the system: a fixed size would switch off
    // its window auto-tuning, which long fast paths need.
    const DWORD send_limit = timeout_ms;
    setsockopt(sock_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_limit), sizeof send_limit);
    // Each write is a whole message (a handshake flight, the request). Held
    // back until the one before is acknowledged, the request would wait for
    // the peer's delayed acknowledgement of the handshake's end.
    const BOOL no_delay = TRUE;
    setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    set_recv_timeout(timeout_ms);
    if (tls_) {
        const SOCKET s = sock_;
        if (!ring_.start([s](unsigned char* buf, std::size_t len) { return recv_some_raw(s, buf, len); }))
            return MBEDTLS_ERR_SSL_ALLOC_FAILED;
        r = handshake();
        if (r != 0)
            return r;
    }
    return 0;
}

int connection::setup_tls(const std::string& host)
{
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_ssl_config_init(&conf_);
    mbedtls_ssl_init(&ssl_);
    tls_objects_ = true;

    static const char personal[] = "https client";
    int r = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                                  reinterpret_cast<const unsigned char*>(personal), sizeof personal - 1);
    if (r != 0)
        return r;
    r = mbedtls_ssl_config_defaults(&conf_, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
    if (r != 0)
        return r;
    // The chain and the host name are always verified: this client fetches code that runs.
    mbedtls_ssl_conf_authmode(&conf_, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&conf_, root_certs(), nullptr);
    mbedtls_ssl_conf_min_tls_version(&conf_, MBEDTLS_SSL_VERSION_TLS1_2);
    mbedtls_ssl_conf_rng(&conf_, mbedtls_ctr_drbg_random, &drbg_);
#if defined(MBEDTLS_SSL_SESSION_TICKETS) && defined(MBEDTLS_SSL_PROTO_TLS1_3)
    // Tickets are reported (and skipped by read) rather than swallowed silently,
    // the same on every 3.6 release.
    mbedtls_ssl_conf_tls13_enable_signal_new_session_tickets(
        &conf_, MBEDTLS_SSL_TLS1_3_SIGNAL_NEW_SESSION_TICKETS_ENABLED);
#endif
    r = mbedtls_ssl_setup(&ssl_, &conf_);
    if (r != 0)
        return r;
    return mbedtls_ssl_set_hostname(&ssl_, host.c_str());
}

int connection::handshake()
{
    mbedtls_ssl_set_bio(&ssl_, this, bio_send, bio_recv, nullptr);
    int r;
    while ((r = mbedtls_ssl_handshake(&ssl_)) != 0) {
        if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE)
            return r;
    }
    if (mbedtls_ssl_get_verify_result(&ssl_) != 0)
        return MBEDTLS_ERR_X509_CERT_VERIFY_FAILED;
    tls_ready_ = true;
    return 0;
}

int connection::connect_tcp(const std::string& host, const std::string& port, std::uint32_t timeout_ms)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list)
        return MBEDTLS_ERR_NET_UNKNOWN_HOST;
    const int r = connect_first(list, timeout_ms, sock_);
    freeaddrinfo(list);
    return r;
}

int connect_first(const addrinfo* list, std::uint32_t timeout_ms, SOCKET& sock)
{
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    int last = MBEDTLS_ERR_NET_CONNECT_FAILED;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (aborted())
            return MBEDTLS_ERR_NET_CONNECT_FAILED;
        SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == INVALID_SOCKET) {
            last = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        track(s);
        if (!set_blocking(s, false)) {
            close_socket(s);
            last = MBEDTLS_ERR_NET_CONNECT_FAILED;
            continue;
        }
        if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                close_socket(s);
                last = MBEDTLS_ERR_NET_CONNECT_FAILED;
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
            if (left <= 0) {
                close_socket(s);
                return MBEDTLS_ERR_NET_CONNECT_FAILED;
            }
            // A refused connect shows in the except set; a good one in the write set.
            // The wait goes in short slices so that an abort is seen promptly.
            fd_set wr, ex;
            int r = 0;
            for (long long remaining = left; remaining > 0 && r == 0 && !aborted();) {
                const long long slice = std::min<long long>(remaining, 100);
                FD_ZERO(&wr);
                FD_ZERO(&ex);
                FD_SET(s, &wr);
                FD_SET(s, &ex);
                timeval tv{static_cast<long>(slice / 1000), static_cast<long>((slice % 1000) * 1000)};
                r = select(0, nullptr, &wr, &ex, &tv);
                remaining =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now())
                        .count();
            }
            if (r < 0) {
                close_socket(s);
                return -1;
            }
            if (r == 0 || aborted()) {
                close_socket(s);
                return MBEDTLS_ERR_NET_CONNECT_FAILED;  // the time is used up, or the run closes
            }
            int so_error = 0;
            int so_len = sizeof so_error;
            const bool refused =
                FD_ISSET(s, &ex) ||
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &so_len) != 0 ||
                so_error != 0;
            if (refused) {
                close_socket(s);
                last = MBEDTLS_ERR_NET_CONNECT_FAILED;
                continue;
            }
        }
        if (!set_blocking(s, true)) {
            close_socket(s);
            return MBEDTLS_ERR_NET_CONNECT_FAILED;
        }
        sock = s;
        return 0;
    }
    return last;
}

void connection::set_recv_timeout(std::uint32_t ms)
{
    if (ms == recv_timeout_ms_ || sock_ == INVALID_SOCKET)
        return;
    const DWORD limit = ms ? ms : fallback_timeout_ms;
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    recv_timeout_ms_ = ms;
}

int connection::recv_tls(unsigned char* buf, std::size_t len)
{
    if (aborted())
        return MBEDTLS_ERR_NET_CONN_RESET;
    int n = ring_.read(buf, len, 0);
    if (n != MBEDTLS_ERR_SSL_WANT_READ)
        return n;
    // The receiving thread's own recv is bounded by the socket's time-out and
    // then reports it; this wait is a little longer, and goes in slices so
    // that the run closing or the pool stopping is seen promptly.
    const std::uint32_t limit = (recv_timeout_ms_ ? recv_timeout_ms_ : fallback_timeout_ms) + 2000;
    const auto deadline = clock_type::now() + std::chrono::milliseconds(limit);
    for (;;) {
        n = ring_.read(buf, len, 100);
        if (n != MBEDTLS_ERR_SSL_WANT_READ)
            return n;
        if (aborted())
            return MBEDTLS_ERR_NET_CONN_RESET;
        if (clock_type::now() >= deadline)
            return MBEDTLS_ERR_SSL_TIMEOUT;
    }
}

bool connection::tls_record_waiting()
{
    if (mbedtls_ssl_check_pending(&ssl_))
        return true;  // the rest of a record, or one the library holds already
    // A whole record (5-byte header, then its length) among the received bytes.
    unsigned char h[5];
    if (ring_.peek(h, sizeof h) < sizeof h)
        return false;
    const std::size_t body = (static_cast<std::size_t>(h[3]) << 8) | h[4];
    return ring_.ready(5 + body) >= 5 + body;
}

int connection::read_tls(unsigned char* buf, std::size_t len)
{
    if (deferred_ != 0) {
        const int r = deferred_;
        deferred_ = 0;
        return r == 1 ? 0 : r;
    }
    std::size_t got = 0;
    for (;;) {
        const int n = mbedtls_ssl_read(&ssl_, buf + got, len - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            // Another record only when it needs no wait: what is here goes on now.
            if (got == len || !tls_record_waiting())
                return static_cast<int>(got);
            continue;
        }
        // TLS 1.3 tickets arrive after the handshake; this client keeps no sessions.
        if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE ||
            n == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET) {
            if (got > 0 && !tls_record_waiting())
                return static_cast<int>(got);
            continue;
        }
        // The peer's close notification, or a plain close: the end of the stream;
        // whether the body was complete is the framing's decision.
        const int end = (n == 0 || n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) ? 0 : n;
        if (got == 0)
            return end;
        deferred_ = end == 0 ? 1 : end;
        return static_cast<int>(got);
    }
}

int connection::write_all(const char* data, std::size_t len)
{
    std::size_t off = 0;
    while (off < len) {
        const auto* p = reinterpret_cast<const unsigned char*>(data + off);
        const int n = tls_ ? mbedtls_ssl_write(&ssl_, p, len - off) : send_some(sock_, p, len - off);
        if (n == MBEDTLS_ERR_SSL_WANT_WRITE || n == MBEDTLS_ERR_SSL_WANT_READ)
            continue;
        if (n <= 0)
            return n == 0 ? MBEDTLS_ERR_NET_SEND_FAILED : n;
        off += static_cast<std::size_t>(n);
    }
    return 0;
}

int connection::read(char* buf, std::size_t len, std::uint32_t plain_timeout_ms)
{
    auto* p = reinterpret_cast<unsigned char*>(buf);
    if (!tls_) {
        set_recv_timeout(plain_timeout_ms);
        for (;;) {
            const int n = recv_some_raw(sock_, p, len);
            if (n != MBEDTLS_ERR_SSL_WANT_READ)
                return n;
        }
    }
    // Decrypted pieces of this size stay in the cache until the caller has
    // used them, and a larger buffer is never touched beyond them.
    return read_tls(p, std::min<std::size_t>(len, tls_read_size));
}

}  // namespace https
