#pragma once
// The receiving half of a connection on a thread of its own: the thread
// fills a fixed ring of bytes from the source (a socket) while the reading
// thread works on what came before, so that the reader (TLS decryption)
// never waits in a receive call. One reader, one receiver; results use
// mbedTLS's codes like the connection.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace https {

class receive_ring {
public:
    // One receive into buf: bytes (> 0), 0 at the end of the stream, or a
    // negative code. MBEDTLS_ERR_SSL_WANT_READ is tried again; anything else
    // that is not data ends the receiving.
    using source_fn = std::function<int(unsigned char* buf, std::size_t len)>;

    // size: the ring's bytes; max_receive: the most one receive asks for, so
    // that the reader gets pieces of a long burst early.
    receive_ring(std::size_t size, std::size_t max_receive);
    receive_ring(const receive_ring&) = delete;
    receive_ring& operator=(const receive_ring&) = delete;
    ~receive_ring();  // stop()

    // Makes the ring (once) and the thread, which starts calling source. False
    // when either cannot be made, or the ring runs already.
    bool start(source_fn source) noexcept;
    // Ends the thread and drops what is unread. The source must return soon
    // (the socket is shut down first) when it is in a receive.
    void stop();
    bool running() const { return thread_.joinable(); }

    // Copies up to len bytes, waiting at most wait_ms for the first one:
    // bytes (> 0); once everything is read, the source's 0 or error, each
    // time; MBEDTLS_ERR_SSL_WANT_READ when nothing came within wait_ms.
    int read(unsigned char* buf, std::size_t len, std::uint32_t wait_ms);
    // Copies up to len received bytes without taking them; the count copied.
    std::size_t peek(unsigned char* buf, std::size_t len);
    // Bytes received and not read yet, looking again only when fewer than
    // want are known.
    std::size_t ready(std::size_t want);

private:
    void run();
    void copy_out(std::uint64_t from, unsigned char* buf, std::size_t len) const;
    void release();
    // Waking the receiver costs the reader a system call, so it waits until
    // this much room is free rather than for every piece read.
    std::size_t min_room() const { return max_receive_; }

    const std::size_t size_;
    const std::size_t max_receive_;
    std::unique_ptr<unsigned char[]> ring_;
    source_fn source_;
    std::thread thread_;

    SRWLOCK lock_ = SRWLOCK_INIT;                         // held through raii::srw_guard
    CONDITION_VARIABLE data_ = CONDITION_VARIABLE_INIT;   // the reader: bytes came, or the end
    CONDITION_VARIABLE space_ = CONDITION_VARIABLE_INIT;  // the receiver: bytes were read, or stop
    // Totals since start, under the lock; each side keeps its own copy and
    // looks at the other's only when it must.
    std::uint64_t received_ = 0;
    std::uint64_t consumed_ = 0;
    bool ended_ = false;
    int end_code_ = 0;
    bool stop_ = false;
    bool reader_waits_ = false;
    bool receiver_waits_ = false;

    // The reader's own.
    std::uint64_t read_pos_ = 0;
    std::uint64_t known_received_ = 0;
    std::uint64_t released_ = 0;
};

}  // namespace https
