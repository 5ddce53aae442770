// Drives the launcher's WebSocket client against a test server and prints
// what it sees as JSON lines:
//   ws_probe <url> <run_ms> [action...]
// Actions run in order once the connection is open: "send=<text>",
// "big=<bytes>" (one text of that many "x"), "sleep=<ms>", "close", "free"
// (frees the manager at once), "flush=<ms>", "wait_close=<ms>".
// Lines: {"ev":"connect","ok":..}, {"ev":"open"}, {"ev":"message","len":..,
// "text":..} (text only up to 256 bytes), {"ev":"error","text":..},
// {"ev":"close","why":..}, {"ev":"send","rc":..}, {"ev":"flush","ok":..},
// {"ev":"end"}.

#include <windows.h>

#include <deque>
#include <string>

#include "connectors/ws_client.h"
#include "tools/tool_io.h"

namespace {

// Values other than the four events print as "?".
const char* name_of(ws::event ev)
{
    switch (ev) {
        case ws::event::open:
            return "open";
        case ws::event::message:
            return "message";
        case ws::event::error:
            return "error";
        case ws::event::close:
            return "close";
    }
    return "?";
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        tool_io::err("usage: ws_probe <url> <run_ms> [action...]");
        return 2;
    }
    const std::string url = tool_io::utf8(argv[1]);
    // A non-numeric run time gives 0, so the loop never runs and only the end line is printed.
    const DWORD run_ms = static_cast<DWORD>(_wtoi(argv[2]));
    std::deque<std::string> actions;
    for (int i = 3; i < argc; ++i)
        actions.push_back(tool_io::utf8(argv[i]));

    ws::manager mgr;
    if (!mgr.init()) {
        tool_io::out("{\"ev\":\"connect\",\"ok\":false,\"why\":\"init\"}");
        return 1;
    }
    bool open = false, closed = false;
    // The callback writes the locals open, closed and conn by reference. On close, conn is set to
    // null, so later actions get a null connection.
    ws::connection* conn = mgr.connect(url, [&](ws::connection&, ws::event ev, std::string_view data) {
        std::string line = std::string("{\"ev\":\"") + name_of(ev) + "\"";
        if (ev == ws::event::message) {
            line += ",\"len\":" + std::to_string(data.size());
            // At most the first 256 bytes are printed, plus the last 16 bytes (or the whole
            // message when it is shorter) as "tail".
            line += ",\"text\":" + tool_io::quote(std::string(data.substr(0, 256)));
            line += ",\"tail\":" +
                    tool_io::quote(std::string(data.size() > 16 ? data.substr(data.size() - 16) : data));
        }
        if (ev == ws::event::error)
            line += ",\"text\":" + tool_io::quote(std::string(data));
        if (ev == ws::event::close)
            line += ",\"why\":" + tool_io::quote(std::string(data));
        tool_io::out(line + "}");
        if (ev == ws::event::open)
            open = true;
        if (ev == ws::event::close) {
            closed = true;
            conn = nullptr;
        }
    });
    tool_io::out(std::string("{\"ev\":\"connect\",\"ok\":") + (conn ? "true" : "false") + "}");
    if (!conn)
        return 1;

    DWORD sleep_until = 0;
    DWORD wait_close_until = 0;
    const DWORD start = GetTickCount();
    bool freed = false;
    // Unsigned tick differences stay right across a GetTickCount wrap. The loop also ends after
    // "free", so poll is not called on a freed manager.
    while (GetTickCount() - start < run_ms && !freed) {
        mgr.poll();
        // A wait_close ends when the close event arrives or its deadline passes, whichever comes
        // first.
        if (wait_close_until && (closed || GetTickCount() >= wait_close_until))
            wait_close_until = 0;
        // Actions start only once the connection is open and are held back during a sleep or
        // wait_close. Several actions may run in one pass between polls.
        while (open && !actions.empty() && GetTickCount() >= sleep_until && !wait_close_until) {
            const std::string a = actions.front();
            actions.pop_front();
            const auto eq = a.find('=');
            const std::string verb = a.substr(0, eq);
            const std::string arg = eq == std::string::npos ? "" : a.substr(eq + 1);
            if (verb == "send" || verb == "big") {
                const std::string text = verb == "send" ? arg : std::string(std::stoul(arg), 'x');
                tool_io::out("{\"ev\":\"send\",\"rc\":" + std::to_string(mgr.send_text(conn, text)) + "}");
            } else if (verb == "sleep") {
                sleep_until = GetTickCount() + static_cast<DWORD>(std::stoul(arg));
            } else if (verb == "close") {
                mgr.close(conn);
            } else if (verb == "flush") {
                const bool ok = mgr.flush(std::stoi(arg));
                tool_io::out(std::string("{\"ev\":\"flush\",\"ok\":") + (ok ? "true" : "false") + "}");
            } else if (verb == "wait_close") {
                wait_close_until = GetTickCount() + static_cast<DWORD>(std::stoul(arg));
            } else if (verb == "free") {
                mgr.free();
                freed = true;
                // Leaves at once, so no further action uses the freed manager.
                break;
            }
        }
        Sleep(5);
    }
    tool_io::out("{\"ev\":\"end\"}");
    return 0;
}
