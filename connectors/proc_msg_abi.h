#pragma once
// The binary interface of the QQ Game box's process-message library as this
// launcher uses it: the message buffer, the event interface the library calls
// back through, the object it hands out and its two exports. The calling
// conventions are fixed here, once, for the connector and the stand-in alike:
// the object's and the handler's operations are __stdcall, the exports
// __cdecl (undecorated names).

#include <cstdint>

namespace proc_msg {

// Largest data part of a message.
inline constexpr std::int32_t max_data = 65536;

struct message {
    std::int32_t id;
    std::int32_t len;  // bytes used in data; signed, and read with care
    unsigned char data[max_data];
};
static_assert(sizeof(message) == 65544);

inline constexpr std::int32_t header_size = 8;  // id and len

// Message ids.
enum : std::int32_t {
    sc_wnd_show = 3,  // data: int32, not 0 shows the window, 0 hides it
    sc_wnd_bringtop = 4,
    sc_hall_cmdpara = 6,  // data: text
    sc_response_newconn = 11,
    sc_response_newconn_refuse = 12,
    cs_pay = 80,      // data: the game's "param" text
    cs_buy_vip = 81,  // data: the game's "param" text
};

// Called by the library, on a thread of its own; the arguments other than
// the message are not read.
class event_handler {
public:
    virtual void __stdcall on_connect_succ(std::int32_t a) = 0;
    virtual void __stdcall on_connect_failed(std::int32_t a, std::int32_t b) = 0;
    virtual void __stdcall on_connect_destroy(std::int32_t a) = 0;
    virtual void __stdcall on_message(std::int32_t a, std::int32_t b, const message* msg) = 0;

protected:
    ~event_handler() = default;
};

// The library's object, by slot: 0 set up, 1 connect to the named channel
// within timeout_ms, 2 not used here, 3 connected (not 0), 4 send `bytes`
// bytes of msg (0 on success), 5 the event handler.
class client_object {
public:
    virtual std::int32_t __stdcall initialize() = 0;
    virtual std::int32_t __stdcall connect(const char* channel, std::int32_t timeout_ms) = 0;
    virtual std::int32_t __stdcall unused_slot_2() = 0;
    virtual std::int32_t __stdcall is_connected() = 0;
    virtual std::int32_t __stdcall send(std::int32_t bytes, const message* msg) = 0;
    virtual void __stdcall set_event_handler(event_handler* handler) = 0;

protected:
    ~client_object() = default;
};

// "CreateClientProcMsgObject" and "ReleaseClientProcMsgObject".
using create_fn = client_object*(__cdecl*)();
using release_fn = void(__cdecl*)(client_object*);

inline constexpr const char* create_export = "CreateClientProcMsgObject";
inline constexpr const char* release_export = "ReleaseClientProcMsgObject";

}  // namespace proc_msg
