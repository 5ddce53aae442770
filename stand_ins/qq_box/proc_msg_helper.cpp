// A stand-in for the QQ Game box's process-message library, written from what
// the launcher expects of it (connectors/proc_msg_abi.h). The channel text
// names a loopback TCP port ("<port>" or "127.0.0.1:<port>") where the test's
// fake box listens. Both directions carry records of a u32 byte count and
// that many bytes of a message buffer (id, len, data). Received messages reach
// the event handler from the library's own reader thread, as the real
// library's may.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connectors/proc_msg_abi.h"

namespace {

// Loops because send may take fewer than n bytes at a time; returns false on error or a closed
// socket, which can leave a record half sent.
bool send_all(SOCKET s, const char* p, int n)
{
    while (n > 0) {
        const int k = send(s, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= k;
    }
    return true;
}

bool recv_all(SOCKET s, char* p, int n)
{
    // A recv result of 0 means the box closed the connection, so this returns false just as on an
    // error, and that is what ends read_loop.
    while (n > 0) {
        const int k = recv(s, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= k;
    }
    return true;
}

// Each object holds its own Winsock start-up, released in the destructor. Call initialize before
// connect, and set_event_handler before connect if the handler is to see on_connect_succ, which
// the reader thread reports first.
class stand_in_object final : public proc_msg::client_object {
public:
    stand_in_object()
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
    }
    ~stand_in_object()
    {
        disconnect();
        WSACleanup();
    }

    std::int32_t __stdcall initialize() override
    {
        initialized_ = true;
        return 0;
    }

    std::int32_t __stdcall connect(const char* channel, std::int32_t timeout_ms) override
    {
        if (!initialized_ || !channel)
            return -1;
        std::string text = channel;
        const auto colon = text.rfind(':');
        const int port = std::atoi(colon == std::string::npos ? text.c_str() : text.c_str() + colon + 1);
        if (port <= 0 || port > 65535)
            return fail();
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET)
            return fail();
        // Non-blocking so that connect returns at once and select enforces timeout_ms.
        u_long nonblocking = 1;
        ioctlsocket(s, FIONBIO, &nonblocking);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fd_set w, e;
        FD_ZERO(&w);
        FD_ZERO(&e);
        FD_SET(s, &w);
        FD_SET(s, &e);
        // For example, 2500 ms becomes {2 s, 500000 us}.
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        // Success needs select to report exactly one ready socket, in the writable set; a timeout
        // (0), an error, or a failure shown in the exception set closes the socket.
        if (select(0, nullptr, &w, &e, &tv) != 1 || !FD_ISSET(s, &w)) {
            closesocket(s);
            return fail();
        }
        // Back to blocking, because send_all and recv_all rely on blocking calls.
        nonblocking = 0;
        ioctlsocket(s, FIONBIO, &nonblocking);
        sock_ = s;
        connected_ = true;
        // connected_ is set before the thread starts, so is_connected is already 1 when the
        // handler first hears from the reader.
        reader_ = std::thread([this] { read_loop(); });
        return 0;
    }

    std::int32_t __stdcall unused_slot_2() override { return 0; }

    std::int32_t __stdcall is_connected() override { return connected_ ? 1 : 0; }

    std::int32_t __stdcall send(std::int32_t bytes, const proc_msg::message* msg) override
    {
        if (!connected_)
            return -1;
        // A valid size runs from header_size up to the whole message buffer.
        if (!msg || bytes < proc_msg::header_size ||
            bytes > static_cast<std::int32_t>(sizeof(proc_msg::message)))
            return -2;
        // Holding the lock keeps two senders from interleaving one record's count with another's
        // bytes.
        std::lock_guard<std::mutex> lock(send_lock_);
        // The count goes out in host byte order, not network order.
        const std::uint32_t count = static_cast<std::uint32_t>(bytes);
        if (!send_all(sock_, reinterpret_cast<const char*>(&count), 4) ||
            !send_all(sock_, reinterpret_cast<const char*>(msg), bytes))
            return -3;
        return 0;
    }

    void __stdcall set_event_handler(proc_msg::event_handler* handler) override { handler_ = handler; }

private:
    std::int32_t fail()
    {
        if (handler_)
            handler_->on_connect_failed(0, 0);
        return -1;
    }

    void read_loop()
    {
        if (handler_)
            handler_->on_connect_succ(0);
        auto msg = std::make_unique<proc_msg::message>();
        for (;;) {
            std::uint32_t count = 0;
            if (!recv_all(sock_, reinterpret_cast<char*>(&count), 4))
                break;
            // Zeroing first leaves the bytes past a short record at 0; a count of 0 delivers an
            // all-zero message.
            std::memset(msg.get(), 0, sizeof(proc_msg::message));
            // The header's len is passed on as the box wrote it, however wrong.
            std::string rest(count, '\0');
            // The body is read whole even when it is longer than the buffer, keeping the stream
            // aligned on records; only the first sizeof(message) bytes are copied.
            if (count && !recv_all(sock_, rest.data(), static_cast<int>(count)))
                break;
            std::memcpy(msg.get(), rest.data(), std::min<std::size_t>(count, sizeof(proc_msg::message)));
            // stopping_ keeps the handler from being called once disconnect has begun.
            if (handler_ && !stopping_)
                handler_->on_message(0, 0, msg.get());
        }
        connected_ = false;
        if (handler_ && !stopping_)
            handler_->on_connect_destroy(0);
    }

    void disconnect()
    {
        // Closing the socket makes the reader's blocked recv fail, so the join below can return.
        stopping_ = true;
        if (sock_ != INVALID_SOCKET) {
            shutdown(sock_, SD_BOTH);
            closesocket(sock_);
        }
        if (reader_.joinable())
            reader_.join();
        sock_ = INVALID_SOCKET;
        connected_ = false;
    }

    bool initialized_ = false;
    SOCKET sock_ = INVALID_SOCKET;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    proc_msg::event_handler* handler_ = nullptr;
    std::mutex send_lock_;
    std::thread reader_;
};

}  // namespace

extern "C" __declspec(dllexport) proc_msg::client_object* __cdecl CreateClientProcMsgObject()
{
    // Returns null instead of throwing when allocation fails.
    return new (std::nothrow) stand_in_object();
}

extern "C" __declspec(dllexport) void __cdecl ReleaseClientProcMsgObject(proc_msg::client_object* object)
{
    // Deletes through the concrete type so that its destructor's disconnect and WSACleanup run; it
    // is meant only for objects made by CreateClientProcMsgObject.
    delete static_cast<stand_in_object*>(object);
}
