#include "connectors/ws_client.h"

#include <libwebsockets.h>

#include <cstring>
#include <vector>

#include "foundation/log.h"

namespace ws {

namespace {

// The engine writes to stderr unless told otherwise: its errors and warnings
// belong in the launcher's log.
void emit_engine_log(int level, const char* line)
{
    std::string text = line ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    log_printf("lws(%d): %s", level, text.c_str());
}

void route_engine_log()
{
    static const bool once = [] {
        lws_set_log_level(LLL_ERR | LLL_WARN, emit_engine_log);
        return true;
    }();
    (void)once;
}

int engine_callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    lws_context* ctx = wsi ? lws_get_context(wsi) : nullptr;
    auto* mgr = ctx ? static_cast<manager*>(lws_context_user(ctx)) : nullptr;
    if (!mgr)
        return 0;
    try {
        return mgr->on_callback(wsi, static_cast<int>(reason), user, in, len);
    } catch (...) {
        // Nothing may unwind through the engine (a full log, a bad_alloc).
        log_caught("websocket callback");
        return -1;
    }
}

// The engine's texts may carry their terminating zero in the length.
std::string engine_text(const void* in, std::size_t len)
{
    std::string text = in ? std::string(static_cast<const char*>(in), len) : std::string();
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// A close frame's payload: a big-endian status code, then a reason.
std::string peer_close_reason(const void* in, std::size_t len)
{
    const auto* p = static_cast<const unsigned char*>(in);
    if (!p || len < 2)
        return "closed by the peer";
    std::string why = "closed by the peer: code " + std::to_string((p[0] << 8) | p[1]);
    if (len > 2)
        why += ", " + engine_text(p + 2, len - 2);
    return why;
}

const lws_protocols protocols[] = {
    {"ruzevod-ws", engine_callback, 0, manager::rx_buffer, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

std::vector<std::string_view> connection::unsent() const
{
    std::vector<std::string_view> texts;
    texts.reserve(out_.size());
    for (const auto& frame : out_)
        texts.push_back(std::string_view(frame).substr(LWS_PRE));
    return texts;
}

manager::~manager()
{
    free();
}

bool manager::init()
{
    if (ctx_)
        return true;
    route_engine_log();
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = protocols;
    info.user = this;
    info.pt_serv_buf_size = rx_buffer;
    info.connect_timeout_secs = handshake_timeout_s;
    info.timeout_secs = handshake_timeout_s;
    ctx_ = lws_create_context(&info);
    if (!ctx_)
        log_printf("WebSocket engine could not be created");
    return ctx_ != nullptr;
}

connection* manager::connect(const std::string& url, handler on_event)
{
    if (!ctx_)
        return nullptr;
    // lws_parse_uri cuts the text in place.
    std::vector<char> buf(url.begin(), url.end());
    buf.push_back('\0');
    const char* prot = nullptr;
    const char* address = nullptr;
    const char* path = nullptr;
    int port = 0;
    if (lws_parse_uri(buf.data(), &prot, &address, &port, &path) || !address || !*address)
        return nullptr;
    if (std::strcmp(prot, "ws") != 0 && std::strcmp(prot, "http") != 0)
        return nullptr;  // no TLS here
    const std::string full_path = std::string("/") + (path ? path : "");
    const std::string host = std::string(address) + ":" + std::to_string(port);

    conns_.push_back(std::unique_ptr<connection>(new connection()));
    connection* c = conns_.back().get();
    c->on_event_ = std::move(on_event);
    c->connect_tick_ = GetTickCount64();

    lws_client_connect_info info;
    std::memset(&info, 0, sizeof info);
    info.context = ctx_;
    info.address = address;
    info.port = port;
    info.path = full_path.c_str();
    info.host = host.c_str();
    info.origin = host.c_str();
    info.ietf_version_or_minus_one = -1;
    info.userdata = c;
    info.pwsi = &c->wsi_;
    // A refused local connection is known inside this call, which then
    // destroys its connection and gives none.
    lws* wsi = lws_client_connect_via_info(&info);
    if (!wsi || c->closed_) {
        // Gone already, or going: the engine may still call back with this
        // connection until its destruction, so it stays until collected.
        c->closed_ = true;
        if (!c->wsi_)
            conns_.pop_back();
        return nullptr;
    }
    c->wsi_ = wsi;
    c->announced_ = true;
    return c;
}

void manager::poll()
{
    if (!ctx_)
        return;
    // -1: look at the sockets and return at once (0 would wait).
    lws_service(ctx_, -1);
    collect();
}

int manager::send_text(connection* c, std::string_view text)
{
    if (!ctx_ || !c || !c->is_open() || c->close_requested_ || !c->wsi_)
        return -1;
    std::string frame(LWS_PRE, '\0');
    frame.append(text);
    c->out_.push_back(std::move(frame));
    lws_callback_on_writable(c->wsi_);
    return static_cast<int>(text.size());
}

bool manager::pending_output() const
{
    for (const auto& c : conns_) {
        if (c->closed_ || !c->wsi_)
            continue;
        if (!c->out_.empty() || lws_partial_buffered(c->wsi_))
            return true;
    }
    return false;
}

bool manager::flush(int timeout_ms)
{
    if (!ctx_)
        return true;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms > 0 ? timeout_ms : 0);
    while (pending_output()) {
        if (GetTickCount64() >= deadline)
            return false;
        lws_service(ctx_, -1);
        collect();
        Sleep(1);
    }
    return true;
}

void manager::close(connection* c)
{
    if (!c || c->closed_ || !c->wsi_)
        return;
    c->close_requested_ = true;
    lws_callback_on_writable(c->wsi_);
}

void manager::free()
{
    if (!ctx_)
        return;
    freeing_ = true;
    for (auto& c : conns_)
        c->on_event_ = nullptr;
    lws_context_destroy(ctx_);
    ctx_ = nullptr;
    conns_.clear();
    freeing_ = false;
}

void manager::emit(connection& c, event ev, std::string_view data)
{
    if (freeing_ || !c.announced_ || !c.on_event_)
        return;
    // A handler may drop its own reference: keep the function alive for the call.
    const handler h = c.on_event_;
    h(c, ev, data);
}

void manager::finish(connection& c)
{
    if (c.closed_)
        return;
    if (c.why_.empty()) {
        if (c.open_) {
            c.why_ = "connection lost";
        } else {
            // The engine tells nothing of a handshake that timed out.
            const auto waited = (GetTickCount64() - c.connect_tick_) / 1000;
            c.why_ = "closed during the handshake, " + std::to_string(waited) + " s after the connect";
        }
    }
    c.closed_ = true;
    c.open_ = false;
    // What is still queued is the handler's to look at, then it goes.
    emit(c, event::close, c.why_);
    c.out_.clear();
    c.front_partial_ = false;
}

void manager::collect()
{
    // Closed connections go once no callback of this pass can reach them.
    conns_.remove_if([](const std::unique_ptr<connection>& c) { return c->closed_ && !c->wsi_; });
}

int manager::on_callback(lws* wsi, int reason, void* user, void* in, std::size_t len)
{
    auto* c = static_cast<connection*>(user);
    if (!c)
        return 0;
    switch (reason) {
        case LWS_CALLBACK_CLIENT_ESTABLISHED:
            c->open_ = true;
            emit(*c, event::open);
            if (!c->out_.empty())
                lws_callback_on_writable(wsi);
            return 0;

        case LWS_CALLBACK_CLIENT_RECEIVE: {
            if (lws_is_first_fragment(wsi)) {
                c->in_.clear();
                c->dropping_ = false;
            }
            if (!c->dropping_) {
                if (c->in_.size() + len > max_message) {
                    log_printf("WebSocket message over %u bytes dropped", static_cast<unsigned>(max_message));
                    c->dropping_ = true;
                    c->in_.clear();
                    c->in_.shrink_to_fit();
                } else {
                    c->in_.append(static_cast<const char*>(in), len);
                }
            }
            if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) {
                if (!c->dropping_) {
                    std::string msg;
                    msg.swap(c->in_);
                    emit(*c, event::message, msg);
                }
                c->dropping_ = false;
            }
            return 0;
        }

        case LWS_CALLBACK_CLIENT_WRITEABLE: {
            // May come again after a close: act once.
            if (c->closed_)
                return -1;
            // The engine calls here only once it has written what it held.
            if (c->front_partial_) {
                c->front_partial_ = false;
                c->out_.pop_front();
            }
            // What was queued before a close still goes, then the close.
            if (c->out_.empty()) {
                if (!c->close_requested_)
                    return 0;
                lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
                c->why_ = "closed by us";
                return -1;
            }
            std::string& frame = c->out_.front();
            const std::size_t n = frame.size() - LWS_PRE;
            // The engine masks the payload in place; a message that stays
            // queued keeps its text for unsent().
            const std::string text = frame.substr(LWS_PRE);
            const int written =
                lws_write(wsi, reinterpret_cast<unsigned char*>(frame.data()) + LWS_PRE, n, LWS_WRITE_TEXT);
            if (written < static_cast<int>(n)) {
                frame.replace(LWS_PRE, std::string::npos, text);
                log_printf("WebSocket send failed (%d of %u bytes)", written, static_cast<unsigned>(n));
                c->why_ = "send failed";
                return -1;
            }
            // The socket may have taken only part: the message counts as
            // sent once the engine has written the rest.
            if (lws_partial_buffered(wsi)) {
                frame.replace(LWS_PRE, std::string::npos, text);
                c->front_partial_ = true;
            } else {
                c->out_.pop_front();
            }
            if (!c->out_.empty() || c->close_requested_)
                lws_callback_on_writable(wsi);
            return 0;
        }

        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR: {
            const std::string why = engine_text(in, len);
            if (!c->closed_) {
                c->why_ = why.empty() ? "connection failed" : why;
                emit(*c, event::error, why);
            }
            finish(*c);
            return 0;
        }

        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
            c->why_ = peer_close_reason(in, len);
            return 0;

        case LWS_CALLBACK_CLIENT_CLOSED:
        case LWS_CALLBACK_CLOSED_CLIENT_HTTP:
            finish(*c);
            return 0;

        case LWS_CALLBACK_WSI_DESTROY:
            finish(*c);
            c->wsi_ = nullptr;
            return 0;

        default:
            return 0;
    }
}

}  // namespace ws
