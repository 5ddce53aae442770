// A stand-in for the Steam store bridge library. Its three exports follow
// connectors/steam_exports.h; what they do is driven by a control file the
// test writes beside the library ("storebridge.control"), and every call is
// appended to a trace beside it ("storebridge.trace", one JSON object a line).
//
// Control lines ("key=value"; read at steam_init; "#" lines skipped):
//   reply=<text>            what steam_init writes (default: an identity, below)
//   fill=<n>                write n bytes of "x" instead (cut to the buffer)
//   return=<n>              what steam_init returns (default: the bytes written)
//   pay_update=<order>,<0|1>         a purchase reported from inside the next
//                                    steam_update; repeatable, one per call
//   pay_thread=<order>,<0|1>,<ms>    a purchase reported from the bridge's own
//                                    thread ms after steam_init; repeatable
//   burst=<n>,<ms>          n purchases "b0".."b<n-1>" (authorized) from the
//                           own thread, ms after steam_init, back to back
//   on_status=<order>,<0|1>,<ms>     a purchase reported from a thread of the
//                                    bridge ms after the next steam_pay_status
//                                    call; repeatable, one per call
//   worker=<ms>             a worker thread started by steam_init that keeps
//                           running in this library's code (it yields, never
//                           sleeps) until the process ends, tracing a tick
//                           every ms
//   pin=0                   the own threads take no reference to the library,
//                           as a third-party library's workers may not
// An order of "-" is passed as a null pointer.
//
// Trace events: attach (with the current folder and the runtime's version),
// steam_init, steam_update (the first, and those that report a purchase),
// steam_pay_status, pay (before a callback) and pay_done (after it), thread_end,
// tick, detach. Unless pin=0, an own thread holds a reference to this library
// and lets it go as it ends, so the library stays mapped while the thread runs.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "connectors/steam_exports.h"
#include "foundation/win_handle.h"

extern "C" int __cdecl bridge_runtime_version();

namespace {

HMODULE self_module = nullptr;
std::mutex lock;  // guards the state below between the exports and the own thread

struct purchase {
    std::string order;
    bool null_order = false;
    bool authorized = false;
    DWORD delay_ms = 0;
};

steam_pay_cb callback = nullptr;
void* context = nullptr;
bool pin_threads = true;
std::deque<purchase> on_update;
std::deque<purchase> on_status;
int update_calls = 0;

std::wstring beside(const wchar_t* name)
{
    wchar_t buf[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(self_module, buf, MAX_PATH * 2);
    std::wstring p(buf, n);
    const size_t slash = p.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1)) + name;
}

std::string json_quote(const std::string& s)
{
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            r += b;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "\"";
}

std::string utf8(const std::wstring& w)
{
    if (w.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

void write_trace(const std::string& fields)
{
    const std::wstring path = beside(L"storebridge.trace");
    const raii::unique_hfile f(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return;
    const std::string line = "{" + fields + ", \"thread\": " + std::to_string(GetCurrentThreadId()) + "}\n";
    DWORD written = 0;
    WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::mutex trace_lock;

void trace(const std::string& fields)
{
    std::lock_guard<std::mutex> g(trace_lock);
    write_trace(fields);
}

std::vector<std::string> read_control()
{
    std::vector<std::string> lines;
    std::string text;
    {
        const raii::unique_hfile f(CreateFileW(beside(L"storebridge.control").c_str(), GENERIC_READ,
                                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!f)
            return lines;
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0)
            text.append(buf, got);
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> fields_of(const std::string& value)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        out.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

purchase purchase_of(const std::string& value)
{
    const auto f = fields_of(value);
    purchase p;
    p.order = f.empty() ? "" : f[0];
    p.null_order = p.order == "-";
    p.authorized = f.size() > 1 && f[1] == "1";
    p.delay_ms = f.size() > 2 ? static_cast<DWORD>(std::atoi(f[2].c_str())) : 0;
    return p;
}

void report(const purchase& p, const char* from)
{
    steam_pay_cb cb;
    void* ctx;
    {
        std::lock_guard<std::mutex> g(lock);
        cb = callback;
        ctx = context;
    }
    const std::string order = p.null_order ? "null" : json_quote(p.order);
    trace("\"ev\": \"pay\", \"from\": \"" + std::string(from) + "\", \"order\": " + order +
          ", \"authorized\": " + (p.authorized ? "true" : "false"));
    if (cb)
        cb(ctx, p.null_order ? nullptr : p.order.c_str(), p.authorized);
    trace("\"ev\": \"pay_done\", \"from\": \"" + std::string(from) + "\", \"order\": " + order);
}

struct thread_job {
    std::vector<purchase> purchases;  // sorted by delay
    bool pinned = true;
};

DWORD WINAPI own_thread(void* arg)
{
    auto* job = static_cast<thread_job*>(arg);
    DWORD elapsed = 0;
    for (const purchase& p : job->purchases) {
        if (p.delay_ms > elapsed) {
            Sleep(p.delay_ms - elapsed);
            elapsed = p.delay_ms;
        }
        report(p, "thread");
    }
    const bool pinned = job->pinned;
    delete job;
    trace("\"ev\": \"thread_end\"");
    // Lets go of the reference taken for this thread as it ends.
    if (pinned)
        FreeLibraryAndExitThread(self_module, 0);
    return 0;
}

// Never asleep: it yields and is back in this library's code at once, as a
// busy worker is.
DWORD WINAPI worker_thread(void* arg)
{
    const auto every_ms = static_cast<ULONGLONG>(reinterpret_cast<std::uintptr_t>(arg));
    ULONGLONG next = GetTickCount64() + every_ms;
    for (;;) {
        SwitchToThread();
        if (GetTickCount64() >= next) {
            trace("\"ev\": \"tick\"");
            next += every_ms;
        }
    }
}

// Runs fn on a thread of the bridge that, unless pin=0, keeps the library
// loaded until it ends; false when there is no thread.
bool start_thread(LPTHREAD_START_ROUTINE fn, void* arg, bool pinned)
{
    raii::unique_hmodule ref;
    if (pinned)
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(fn), ref.put());
    const raii::unique_handle t(CreateThread(nullptr, 0, fn, arg, 0, nullptr));
    if (t)
        ref.release();  // the thread lets it go as it ends
    return static_cast<bool>(t);
}

void start_own_thread(thread_job* job)
{
    std::stable_sort(job->purchases.begin(), job->purchases.end(),
                     [](const purchase& a, const purchase& b) { return a.delay_ms < b.delay_ms; });
    {
        std::lock_guard<std::mutex> g(lock);
        job->pinned = pin_threads;
    }
    if (!start_thread(own_thread, job, job->pinned))
        delete job;
}

}  // namespace

extern "C" {

int STEAM_CALL steam_init(int app_id, int is_web_game, char* buf, int buf_size, steam_pay_cb cb, void* ctx)
{
    std::string reply = R"({"error": "", "token": "steam-token-1", "userid": "76561190000000001"})";
    bool has_return = false;
    int ret = 0;
    bool pinned = true;
    DWORD worker_ms = 0;
    auto job = new thread_job;
    std::deque<purchase> updates, statuses;
    for (const std::string& line : read_control()) {
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq),
                          value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (key == "reply") {
            reply = value;
        } else if (key == "fill") {
            reply.assign(static_cast<size_t>(std::atoi(value.c_str())), 'x');
        } else if (key == "return") {
            has_return = true;
            ret = std::atoi(value.c_str());
        } else if (key == "pay_update") {
            updates.push_back(purchase_of(value));
        } else if (key == "on_status") {
            statuses.push_back(purchase_of(value));
        } else if (key == "pay_thread") {
            job->purchases.push_back(purchase_of(value));
        } else if (key == "pin") {
            pinned = value != "0";
        } else if (key == "worker") {
            worker_ms = static_cast<DWORD>(std::atoi(value.c_str()));
        } else if (key == "burst") {
            const auto f = fields_of(value);
            const int n = std::atoi(f[0].c_str());
            const DWORD delay = f.size() > 1 ? static_cast<DWORD>(std::atoi(f[1].c_str())) : 0;
            for (int i = 0; i < n; ++i)
                job->purchases.push_back({"b" + std::to_string(i), false, true, delay});
        }
    }
    const int written = buf && buf_size > 0 ? static_cast<int>(reply.size() < static_cast<size_t>(buf_size)
                                                                   ? reply.size()
                                                                   : static_cast<size_t>(buf_size))
                                            : 0;
    if (written > 0)
        memcpy(buf, reply.data(), static_cast<size_t>(written));
    {
        std::lock_guard<std::mutex> g(lock);
        callback = cb;
        context = ctx;
        on_update = std::move(updates);
        on_status = std::move(statuses);
        pin_threads = pinned;
    }
    const int result = has_return ? ret : written;
    trace("\"ev\": \"steam_init\", \"app_id\": " + std::to_string(app_id) +
          ", \"is_web_game\": " + std::to_string(is_web_game) +
          ", \"buf_size\": " + std::to_string(buf_size) + ", \"returned\": " + std::to_string(result));

    if (job->purchases.empty())
        delete job;
    else
        start_own_thread(job);
    if (worker_ms > 0)
        start_thread(worker_thread, reinterpret_cast<void*>(static_cast<std::uintptr_t>(worker_ms)), pinned);
    return result;
}

void STEAM_CALL steam_update()
{
    purchase p;
    bool due = false;
    int call = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        call = ++update_calls;
        if (!on_update.empty()) {
            p = on_update.front();
            on_update.pop_front();
            due = true;
        }
    }
    if (call == 1)
        trace("\"ev\": \"steam_update\", \"first\": true");
    if (due) {
        trace("\"ev\": \"steam_update\", \"call\": " + std::to_string(call));
        report(p, "update");
    }
}

void STEAM_CALL steam_pay_status(int status)
{
    trace("\"ev\": \"steam_pay_status\", \"status\": " + std::to_string(status));
    auto job = new thread_job;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!on_status.empty()) {
            job->purchases.push_back(on_status.front());
            on_status.pop_front();
        }
    }
    if (job->purchases.empty())
        delete job;
    else
        start_own_thread(job);
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        self_module = instance;
        DisableThreadLibraryCalls(instance);
        wchar_t cwd[MAX_PATH * 2] = {};
        GetCurrentDirectoryW(MAX_PATH * 2, cwd);
        trace("\"ev\": \"attach\", \"cwd\": " + json_quote(utf8(cwd)) +
              ", \"runtime\": " + std::to_string(bridge_runtime_version()));
    } else if (reason == DLL_PROCESS_DETACH) {
        // At process end the other threads are gone, one perhaps while it
        // held the trace lock.
        if (reserved)
            write_trace("\"ev\": \"detach\"");
        else
            trace("\"ev\": \"detach\"");
    }
    return TRUE;
}
