/*
 * Runs a loopback TCP server inside the test process. An acceptor thread polls the listening
 * socket and starts one thread per accepted socket. For TLS, that thread completes the mbedTLS
 * server handshake over the raw socket, then hands the test's script a conn. A conn reads and
 * writes either through plain Winsock or through mbedtls_ssl_read/write, and records each request
 * head in its server's list under the server's mutex. tls_state lets send_split_record steer the
 * TLS send callback so that one record is cut at a chosen wire offset.
 */
#include "tests/unit/net/test_server.h"

#include <ws2tcpip.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ticket.h>
#include <mbedtls/x509_crt.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace net_test {

namespace {

// A namespace-scope object, so Winsock is started during static initialisation, before any test
// makes a socket, and cleaned up at process exit.
struct winsock {
    winsock()
    {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~winsock() { WSACleanup(); }
};
const winsock ws;

// Socket errors become an mbedTLS error so that the TLS layer fails the operation; a short write
// is passed up as the count actually sent.
int send_raw(SOCKET s, const unsigned char* buf, size_t len)
{
    const int n = ::send(s, reinterpret_cast<const char*>(buf), static_cast<int>(len), 0);
    return n < 0 ? MBEDTLS_ERR_SSL_INTERNAL_ERROR : n;
}

// Each receive waits at most 10 seconds for data. Silence becomes MBEDTLS_ERR_SSL_TIMEOUT and a
// recv error becomes MBEDTLS_ERR_SSL_CONN_EOF, so a TLS read never blocks without a bound.
int recv_raw(SOCKET s, unsigned char* buf, size_t len)
{
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(s, &rd);
    timeval tv{10, 0};
    if (select(0, &rd, nullptr, nullptr, &tv) <= 0)
        return MBEDTLS_ERR_SSL_TIMEOUT;
    const int n = ::recv(s, reinterpret_cast<char*>(buf), static_cast<int>(len), 0);
    return n < 0 ? MBEDTLS_ERR_SSL_CONN_EOF : n;
}

}  // namespace

std::string data_dir()
{
    const char* d = std::getenv("NET_TEST_DATA");
    if (!d || !*d)
        return {};
    std::string s(d);
    // For example "/tmp/net" becomes "Z:/tmp/net".
    if (s[0] == '/')
        s = "Z:" + s;  // a Unix path handed through Wine
    return s;
}

// When the file cannot be opened, the stream yields no characters and the result is empty.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Binding to port 0 lets the system pick an unused port. Once the socket is closed, nothing
// listens there, so connecting to it is refused.
int refused_port()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    return ntohs(a.sin_port);
}

// ---- TLS, server side -------------------------------------------------------

struct server::tls_config {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_x509_crt cert;
    mbedtls_pk_context key;
    mbedtls_ssl_config conf;
    mbedtls_ssl_ticket_context tickets;

    // Every context is initialised before any setup call. The DRBG is seeded before the key is
    // parsed because the key parser draws on it. check throws on the first failing step, with
    // mbedTLS's message.
    explicit tls_config(const tls_setup& s)
    {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_x509_crt_init(&cert);
        mbedtls_pk_init(&key);
        mbedtls_ssl_config_init(&conf);
        mbedtls_ssl_ticket_init(&tickets);
        check(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0), "seed");
        check(mbedtls_x509_crt_parse_file(&cert, s.cert_file.c_str()), "cert " + s.cert_file);
        check(mbedtls_pk_parse_keyfile(&key, s.key_file.c_str(), nullptr, mbedtls_ctr_drbg_random, &drbg),
              "key " + s.key_file);
        check(mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                          MBEDTLS_SSL_PRESET_DEFAULT),
              "config");
        mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
        check(mbedtls_ssl_conf_own_cert(&conf, &cert, &key), "own cert");
        // Any version other than 12 or 13 leaves the library's default version range.
        if (s.version == 12) {
            mbedtls_ssl_conf_min_tls_version(&conf, MBEDTLS_SSL_VERSION_TLS1_2);
            mbedtls_ssl_conf_max_tls_version(&conf, MBEDTLS_SSL_VERSION_TLS1_2);
        } else if (s.version == 13) {
            mbedtls_ssl_conf_min_tls_version(&conf, MBEDTLS_SSL_VERSION_TLS1_3);
            mbedtls_ssl_conf_max_tls_version(&conf, MBEDTLS_SSL_VERSION_TLS1_3);
        }
        // Session tickets: a TLS 1.3 client receives them after the handshake.
        check(mbedtls_ssl_ticket_setup(&tickets, mbedtls_ctr_drbg_random, &drbg, MBEDTLS_CIPHER_AES_256_GCM,
                                       3600),
              "tickets");
        mbedtls_ssl_conf_session_tickets_cb(&conf, mbedtls_ssl_ticket_write, mbedtls_ssl_ticket_parse,
                                            &tickets);
    }
    ~tls_config()
    {
        mbedtls_ssl_ticket_free(&tickets);
        mbedtls_ssl_config_free(&conf);
        mbedtls_pk_free(&key);
        mbedtls_x509_crt_free(&cert);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    static void check(int r, const std::string& what)
    {
        if (r != 0) {
            char buf[200];
            mbedtls_strerror(r, buf, sizeof buf);
            throw std::runtime_error("test TLS setup failed: " + what + ": " + buf);
        }
    }
};

struct conn::tls_state {
    mbedtls_ssl_context ssl;
    SOCKET sock;
    // A split send: after `hold` wire bytes, wait for released() (send_split_record).
    std::size_t hold = 0;
    const std::function<bool()>* released = nullptr;
    int limit_ms = 0;
    bool was_released = false;

    // Writes no longer than hold, or with hold at 0, pass straight to the socket. A longer write
    // sends the first hold bytes, then polls released every 5 ms until it is true or limit_ms has
    // passed, and keeps the last answer in was_released. It then clears hold so later writes pass
    // through, and sends the rest in a loop. Example: hold 10 and a 100-byte record gives 10
    // bytes, the wait, then 90 bytes.
    static int bio_send(void* ctx, const unsigned char* buf, size_t len)
    {
        auto* t = static_cast<tls_state*>(ctx);
        if (t->hold == 0 || len <= t->hold)
            return send_raw(t->sock, buf, len);
        const int head = send_raw(t->sock, buf, t->hold);
        if (head != static_cast<int>(t->hold))
            return head;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(t->limit_ms);
        while (!(t->was_released = (*t->released)()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t->hold = 0;
        std::size_t done = static_cast<std::size_t>(head);
        while (done < len) {
            const int n = send_raw(t->sock, buf + done, len - done);
            if (n <= 0)
                return n;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<int>(len);
    }

    static int bio_recv(void* ctx, unsigned char* buf, size_t len)
    {
        return recv_raw(static_cast<tls_state*>(ctx)->sock, buf, len);
    }
};

// ---- connection -------------------------------------------------------------

conn::conn(SOCKET s, tls_state* tls, server* owner) : sock_(s), tls_(tls), owner_(owner) {}

conn::~conn()
{
    close();
}

// With TLS, timeout_ms is not used: WANT_READ and WANT_WRITE are retried, each socket wait is
// bounded by recv_raw's 10 seconds, and any mbedTLS error becomes -1. Plain reads return -1 on
// timeout and 0 when the peer has closed.
int conn::raw_read(char* buf, int len, int timeout_ms)
{
    if (sock_ == INVALID_SOCKET)
        return -1;
    if (tls_) {
        for (;;) {
            const int n = mbedtls_ssl_read(&tls_->ssl, reinterpret_cast<unsigned char*>(buf), len);
            if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE)
                continue;
            return n < 0 ? -1 : n;
        }
    }
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(sock_, &rd);
    // For example, 10000 ms gives {10, 0} and 1500 ms gives {1, 500000}.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (select(0, &rd, nullptr, nullptr, &tv) <= 0)
        return -1;
    return ::recv(sock_, buf, len, 0);
}

// Bytes that arrive in the same read after the blank line stay in the returned head. Nothing is
// recorded when the peer closes or stays silent first. The lock is needed because several
// connection threads push at once.
std::string conn::read_request()
{
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = raw_read(buf, sizeof buf, 10000);
        if (n <= 0)
            return {};
        head.append(buf, n);
    }
    std::lock_guard<std::mutex> lk(owner_->lock_);
    owner_->requests_.push_back(head);
    return head;
}

// Each piece is written out fully before the pause, and there is no pause after the last piece.
// Example: 10 bytes with piece 4 go out as 4, 4 and 2, with two pauses. An empty string returns
// true without writing.
bool conn::send(std::string_view bytes, std::size_t piece, int pause_ms)
{
    if (piece == 0)
        piece = bytes.size();
    std::size_t off = 0;
    while (off < bytes.size()) {
        const std::size_t n = std::min(piece, bytes.size() - off);
        std::size_t done = 0;
        while (done < n) {
            int w;
            if (tls_) {
                w = mbedtls_ssl_write(
                    &tls_->ssl, reinterpret_cast<const unsigned char*>(bytes.data() + off + done), n - done);
                if (w == MBEDTLS_ERR_SSL_WANT_WRITE || w == MBEDTLS_ERR_SSL_WANT_READ)
                    continue;
            } else {
                w = ::send(sock_, bytes.data() + off + done, static_cast<int>(n - done), 0);
            }
            if (w <= 0)
                return false;
            done += static_cast<std::size_t>(w);
        }
        off += n;
        if (pause_ms > 0 && off < bytes.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    return true;
}

// At most 16384 bytes, the largest plaintext of one TLS record, so mbedtls_ssl_write emits them as
// a single record that bio_send can cut. released is held by pointer only for the length of this
// call, which is why both fields are cleared afterwards.
bool conn::send_split_record(std::string_view bytes, std::size_t head, const std::function<bool()>& released,
                             int limit_ms)
{
    if (!tls_ || bytes.empty() || bytes.size() > 16384)
        return false;
    tls_->hold = head;
    tls_->released = &released;
    tls_->limit_ms = limit_ms;
    tls_->was_released = false;
    const bool sent = send(bytes);
    tls_->hold = 0;
    tls_->released = nullptr;
    return sent && tls_->was_released;
}

// After the close notification and the half-close, the client's remaining input is read and thrown
// away for up to 20 rounds of 100 ms (2 seconds). This stops early when the client closes or goes
// silent for one round, so unread input does not turn the close into a reset.
void conn::close()
{
    if (sock_ == INVALID_SOCKET)
        return;
    if (tls_)
        mbedtls_ssl_close_notify(&tls_->ssl);
    shutdown(sock_, SD_SEND);
    // Give the client the chance to read everything before the socket goes.
    char buf[512];
    fd_set rd;
    for (int i = 0; i < 20; ++i) {
        FD_ZERO(&rd);
        FD_SET(sock_, &rd);
        timeval tv{0, 100000};
        if (select(0, &rd, nullptr, nullptr, &tv) <= 0 || ::recv(sock_, buf, sizeof buf, 0) <= 0)
            break;
    }
    closesocket(sock_);
    sock_ = INVALID_SOCKET;
}

// Does not send the TLS close notification.
void conn::close_silent()
{
    if (sock_ == INVALID_SOCKET)
        return;
    shutdown(sock_, SD_SEND);
    closesocket(sock_);
    sock_ = INVALID_SOCKET;
}

// Linger on with a zero timeout makes closesocket abort the connection with RST instead of an
// orderly FIN.
void conn::close_reset()
{
    if (sock_ == INVALID_SOCKET)
        return;
    linger l{1, 0};
    setsockopt(sock_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    closesocket(sock_);
    sock_ = INVALID_SOCKET;
}

// Polls every 50 ms and discards any data the client sends. A recv result of 0 or less means the
// client closed. Either way the socket ends with close_silent, without a TLS close notification.
bool conn::hold_open(int limit_ms)
{
    if (sock_ == INVALID_SOCKET)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    char buf[512];
    while (std::chrono::steady_clock::now() < end) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(sock_, &rd);
        timeval tv{0, 50000};
        const int r = select(0, &rd, nullptr, nullptr, &tv);
        if (r > 0 && ::recv(sock_, buf, sizeof buf, 0) <= 0) {
            close_silent();
            return true;
        }
    }
    close_silent();
    return false;
}

// ---- server -----------------------------------------------------------------

server::server(script s, const tls_setup* tls) : script_(std::move(s))
{
    // The TLS setup is built first, so a bad certificate or key throws before any socket or thread
    // exists.
    if (tls)
        tls_ = std::make_unique<tls_config>(*tls);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, read back through getsockname.
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 64);
    int len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The acceptor starts last, once port_ and the listener are ready.
    acceptor_ = std::thread([this] { accept_loop(); });
}

server::~server()
{
    // The acceptor is joined before threads_ is taken, so no new connection thread can be added
    // after the swap. Connection threads are joined outside the lock because they take it in
    // read_request.
    stop_ = true;
    acceptor_.join();
    closesocket(listener_);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lk(lock_);
        threads.swap(threads_);
    }
    for (auto& t : threads)
        t.join();
}

std::string server::url(const std::string& path) const
{
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<std::string> server::requests() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return requests_;
}

void server::accept_loop()
{
    while (!stop_) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(listener_, &rd);
        // The 20 ms wait bounds how long the destructor waits for stop_ to be noticed.
        timeval tv{0, 20000};
        if (select(0, &rd, nullptr, nullptr, &tv) <= 0)
            continue;
        const SOCKET s = accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET)
            continue;
        std::lock_guard<std::mutex> lk(lock_);
        threads_.emplace_back([this, s] { serve(s); });
    }
}

void server::serve(SOCKET s)
{
    // compare_exchange_weak reloads seen when it fails. The loop ends once the stored maximum is
    // at least this thread's count, for example raising 2 to 3 when a third connection is active.
    const int now = ++active_;
    int seen = max_active_.load();
    while (now > seen && !max_active_.compare_exchange_weak(seen, now)) {
    }
    // hits_ counts every accepted connection, including those whose handshake fails.
    ++hits_;

    std::unique_ptr<conn::tls_state> tls;
    if (tls_) {
        tls = std::make_unique<conn::tls_state>();
        tls->sock = s;
        mbedtls_ssl_init(&tls->ssl);
        mbedtls_ssl_setup(&tls->ssl, &tls_->conf);
        // The tls_state is the BIO context. No timed receive callback is given, so recv_raw's own
        // 10-second wait bounds each read.
        mbedtls_ssl_set_bio(&tls->ssl, tls.get(), conn::tls_state::bio_send, conn::tls_state::bio_recv,
                            nullptr);
        int r;
        while ((r = mbedtls_ssl_handshake(&tls->ssl)) == MBEDTLS_ERR_SSL_WANT_READ ||
               r == MBEDTLS_ERR_SSL_WANT_WRITE) {
        }
        // A failed handshake is counted and the socket closed without giving the script a conn.
        if (r != 0) {
            ++handshake_failures_;
            mbedtls_ssl_free(&tls->ssl);
            closesocket(s);
            --active_;
            return;
        }
        // Holds the version of the most recent successful handshake, for example 0x0304 for TLS
        // 1.3.
        tls_version_ = static_cast<int>(mbedtls_ssl_get_version_number(&tls->ssl));
    }
    {
        // The conn is destroyed at the end of this block, so its close() runs while the SSL
        // context is still alive. Exceptions from the script are swallowed so the context is still
        // freed and active_ is still decremented.
        conn c(s, tls.get(), this);
        try {
            script_(c);
        } catch (...) {
        }
    }
    if (tls)
        mbedtls_ssl_free(&tls->ssl);
    --active_;
}

}  // namespace net_test
