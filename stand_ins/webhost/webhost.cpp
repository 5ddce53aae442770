// Stand-in for the browser host library. It asks the launcher for host
// windows, paints each page's address, title and flavour, reports titles,
// icons and closes through the callbacks, and follows scenario directives in
// the query of a page address, so tests and the demo drive the launcher's
// real paths. Every export call and callback is appended to a trace file (one
// JSON object per line): the path in WEBHOST_TRACE, else webhost_trace.jsonl
// beside this library.
//
// Directives (values URL-decoded):
//   title=<text>          page title, UTF-8 (default: the address without its query)
//   icon=pixels|none|bad  16x16 pixels (default), no icon, or malformed reports
//   favicon=<url>         report the icon as an address instead of pixels
//   open=<url>            ask for a new window; repeatable, open_after=<ms> apart (default 300)
//   handled=1             new-window requests start marked handled
//   close=<ms>            the page closes itself after ms
//   closecb=sync|later|after
//                         report a close inside WM_CLOSE, from a later message, or only
//                         once the page's window is gone (WM_CLOSE destroys it at once; the
//                         report follows from a later thread timer, also for a page whose
//                         shell took it down); pages inherit it from their opener, the first
//                         page's from the default "later"; pages the launcher opens take the
//                         first page's
//   open_ex=none          (first page only) browser_window_open_ex accepts the call but
//                         makes no window
//   quit=<code>           after quit_after ms (default 300) hand the UI thread over; the
//                         handed function returns code
//   plugin=child|bare     a plugin window whose text holds "zu_rude_du_zaduzi", with or
//                         without a window of its own inside
//   nulls=1               also report a null title and a null new-window address
// browser_other_run returns N from "--webhost-exit=N" on the command line, else 0.

#include "foundation/win_handle.h"
#include "shell/browser_exports.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef WEBHOST_FLAVOUR
// The flavour string goes into every trace line, the painted text and the colours; "ie" picks the
// orange fill and background, any other value the blue ones.
#define WEBHOST_FLAVOUR "cef"
#endif

namespace {

// Posted to a page's window by begin_close in "later" mode, so that the close is reported and the
// window destroyed from a later message and not inside the WM_CLOSE that asked for it.
constexpr UINT wm_finish_close = WM_APP + 0x57;
// Only get_message_hook looks at this message, and only to trace it. Nothing in the library acts
// on it.
constexpr UINT wm_user_close = 0x10403;  // the launcher's request to a plugin window
// Per-window timer ids, handled by browser_wnd_proc. Open timers use timer_open_base + index, so
// an id maps back to its open= entry by subtraction; ids 100 to 131 stay clear of ids 1 to 3.
constexpr UINT_PTR timer_loaded = 1;
constexpr UINT_PTR timer_close = 2;
constexpr UINT_PTR timer_quit = 3;
constexpr UINT_PTR timer_open_base = 100;
// Caps the open= directives kept per page, and with it the range of open timer ids that WM_TIMER
// accepts.
constexpr int max_opens = 32;

// Set on process attach; gives the directory for the default trace file and the instance for
// plugin windows.
HMODULE self_module = nullptr;

// ---- text helpers ---------------------------------------------------------

std::wstring widen(const std::string& s)
{
    // Returns early because MultiByteToWideChar treats a zero input length as an error. The first
    // call measures the output and the second fills it.
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Used only by browser_other_run, which WEBHOST_WITHOUT_BROWSER_OTHER_RUN can compile out; hence
// [[maybe_unused]].
[[maybe_unused]] std::string narrow(const std::wstring& w)
{
    if (w.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// A return of -1 tells url_decode to keep a malformed escape as literal text.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// '+' becomes a space and "%xx" with two hex digits becomes one byte; everything else is copied as
// is, so "%zz" or a trailing "%4" stays as written. Example: "a%20b+c" becomes "a b c". The
// decoded bytes are not checked as UTF-8.
std::string url_decode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string json_escape(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// ---- trace ----------------------------------------------------------------

std::mutex trace_lock;

// WEBHOST_TRACE wins when it is set and fits. A return at or above the buffer size is the size
// that would be needed, so an overlong value falls back to the module's directory. If the module
// path has no slash, the bare file name is used relative to the current directory. The path is
// worked out for every line.
std::wstring trace_path()
{
    wchar_t env[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(L"WEBHOST_TRACE", env, MAX_PATH * 2);
    if (n > 0 && n < MAX_PATH * 2)
        return std::wstring(env, n);
    wchar_t buf[MAX_PATH * 2];
    const DWORD m = GetModuleFileNameW(self_module, buf, MAX_PATH * 2);
    std::wstring p(buf, m);
    const size_t slash = p.find_last_of(L"\\/");
    p = slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
    return p + L"webhost_trace.jsonl";
}

// One trace line, written when the object goes away.
class ev {
public:
    // Opens the JSON object with the event name and the flavour. The flavour literal is joined to
    // the text at compile time.
    explicit ev(const char* name)
    {
        text_ = std::string("{\"ev\": \"") + name + "\", \"flavour\": \"" WEBHOST_FLAVOUR "\"";
    }
    // Used as a temporary, as in ev("x").s(...), an event is written at the end of its full
    // expression, so it lands before any callback on the next line runs. The mutex keeps lines
    // from several threads apart. Append access puts each write at the end of the file. A file
    // that cannot be opened drops the line silently.
    ~ev()
    {
        text_ += "}\n";
        std::lock_guard<std::mutex> hold(trace_lock);
        const raii::unique_hfile f(CreateFileW(trace_path().c_str(), FILE_APPEND_DATA,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f)
            return;
        DWORD written = 0;
        WriteFile(f.get(), text_.data(), static_cast<DWORD>(text_.size()), &written, nullptr);
    }
    // Copying is deleted so that one event cannot be written twice by two destructors.
    ev(const ev&) = delete;
    ev& operator=(const ev&) = delete;

    // Each setter appends `, "key": value` and returns the event for chaining. Only string values
    // are escaped; keys go in as given.
    ev& s(const char* key, const std::string& v)
    {
        text_ += std::string(", \"") + key + "\": \"" + json_escape(v) + "\"";
        return *this;
    }
    ev& null(const char* key)
    {
        text_ += std::string(", \"") + key + "\": null";
        return *this;
    }
    ev& n(const char* key, long long v)
    {
        text_ += std::string(", \"") + key + "\": " + std::to_string(v);
        return *this;
    }
    // Window handles and pointers are logged as integers, through uintptr_t to long long.
    ev& w(const char* key, HWND v)
    {
        return n(key, static_cast<long long>(reinterpret_cast<std::uintptr_t>(v)));
    }
    ev& p(const char* key, const void* v)
    {
        return n(key, static_cast<long long>(reinterpret_cast<std::uintptr_t>(v)));
    }
    ev& b(const char* key, bool v)
    {
        text_ += std::string(", \"") + key + "\": " + (v ? "true" : "false");
        return *this;
    }

private:
    std::string text_;
};

// ---- pages ----------------------------------------------------------------

struct settings {
    std::string title;
    // Tells an explicit title, even an empty one, apart from none, in which case page_title falls
    // back to the address.
    bool has_title = false;
    // report_loaded acts only on "pixels" and "bad". "none" or any other value reports no icon,
    // unless favicon is set, which takes precedence.
    std::string icon = "pixels";
    std::string favicon;
    std::vector<std::string> opens;
    // Spacing between successive open= requests; open_page turns zero or negative values into 1
    // ms.
    int open_after = 300;
    bool handled = false;
    // -1 means the page never closes itself; 0 schedules an immediate self-close.
    int close_ms = -1;
    // Left empty when the directive is absent, so open_page can fill in the inherited mode.
    std::string closecb;
    bool has_quit = false;
    int quit_code = 0;
    int quit_after = 300;
    std::string plugin;
    bool nulls = false;
    std::string open_ex;
};

// Only the part after the first '?' and before any '#' is read. Pairs are split on '&', and pairs
// without '=' are skipped. Keys are compared undecoded and values are decoded. A repeated key
// overwrites the earlier value, except open=, which accumulates. atoi reads non-numbers as 0.
// Example: "x?title=Hi%21&open=a&open=b&close=500" gives title "Hi!", opens {a, b} and close_ms
// 500.
settings parse_directives(const std::string& url)
{
    settings s;
    const size_t q = url.find('?');
    if (q == std::string::npos)
        return s;
    std::string query = url.substr(q + 1);
    if (const size_t hash = query.find('#'); hash != std::string::npos)
        query.resize(hash);
    size_t pos = 0;
    // `<=` lets the last pair after the final '&' (or a query with no '&') be read; an empty query
    // or a trailing '&' yields an empty pair, which is skipped.
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos)
            amp = query.size();
        const std::string pair = query.substr(pos, amp - pos);
        pos = amp + 1;
        const size_t eq = pair.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = pair.substr(0, eq);
        const std::string value = url_decode(pair.substr(eq + 1));
        if (key == "title") {
            s.title = value;
            s.has_title = true;
        } else if (key == "icon") {
            s.icon = value;
        } else if (key == "favicon") {
            s.favicon = value;
        } else if (key == "open") {
            if (static_cast<int>(s.opens.size()) < max_opens)
                s.opens.push_back(value);
        } else if (key == "open_after") {
            s.open_after = std::atoi(value.c_str());
        } else if (key == "handled") {
            s.handled = value == "1";
        } else if (key == "close") {
            s.close_ms = std::atoi(value.c_str());
        } else if (key == "closecb") {
            s.closecb = value;
        } else if (key == "quit") {
            s.has_quit = true;
            s.quit_code = std::atoi(value.c_str());
        } else if (key == "quit_after") {
            s.quit_after = std::atoi(value.c_str());
        } else if (key == "plugin") {
            s.plugin = value;
        } else if (key == "nulls") {
            s.nulls = value == "1";
        } else if (key == "open_ex") {
            s.open_ex = value;
        }
    }
    return s;
}

struct page {
    std::string url;
    settings s;
    // The plugin window made by make_plugin. It is a child of the page's window and goes away when
    // that window is destroyed.
    HWND plugin = nullptr;
    // Set on the first begin_close, so a second WM_CLOSE or a self-close timer does nothing.
    bool closing = false;
    // Ensures at most one close report per page from report_closed or forget_page.
    bool reported = false;
};

struct library {
    // False before init, after a refused init and after release. The code checks it after each
    // launcher callback, because a callback may have released the library.
    bool inited = false;
    void* user = nullptr;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;
    browser_quit_cb on_quit = nullptr;
    browser_create_window_cb on_create_window = nullptr;
    browser_new_window_cb on_new_window = nullptr;
    browser_title_cb on_title = nullptr;
    browser_icon_cb on_icon = nullptr;
    browser_window_closed_cb on_window_closed = nullptr;
    std::string default_closecb = "later";
    bool open_ex_makes_none = false;
    std::vector<HWND> late_reports;  // closes of gone windows, reported from late_timer
    UINT_PTR late_timer = 0;
    std::map<HWND, std::unique_ptr<page>> pages;
    // Set only while on_create_window runs, so WM_NCCREATE can trace whether the launcher passed
    // the page pointer through as the creation parameter.
    const page* pending = nullptr;  // the page whose host window is being made
    HHOOK hook = nullptr;
    // The code from the page whose quit timer fired last; quit_fn returns it.
    int quit_code = 0;
};

library lib;

// Returns null for any window not registered as a page, including pages already destroyed or
// released, so browser_wnd_proc leaves them to DefWindowProcW.
page* find_page(HWND wnd)
{
    auto it = lib.pages.find(wnd);
    return it == lib.pages.end() ? nullptr : it->second.get();
}

// Without a title= directive the title is the address up to its first '?'; with no '?', find gives
// npos and substr returns the whole address.
std::string page_title(const page& p)
{
    if (p.s.has_title)
        return p.s.title;
    return p.url.substr(0, p.url.find('?'));
}

// Handed to on_quit. Its result is the code stored just before on_quit was called.
int BROWSER_CALL quit_fn()
{
    ev("quit_fn").n("code", lib.quit_code);
    return lib.quit_code;
}

// Installed as a WH_GETMESSAGE hook on the thread that called browser_init. It only traces posts
// of wm_user_close and always passes the message on.
[[maybe_unused]] LRESULT CALLBACK get_message_hook(int code, WPARAM wparam, LPARAM lparam)
{
    if (code == HC_ACTION) {
        const MSG* m = reinterpret_cast<const MSG*>(lparam);
        if (m && m->message == wm_user_close) {
            bool ours = false;
            for (auto& [wnd, p] : lib.pages)
                ours = ours || (p->plugin && (m->hwnd == p->plugin || IsChild(p->plugin, m->hwnd)));
            ev("user_close")
                .w("wnd", m->hwnd)
                .w("target", reinterpret_cast<HWND>(m->lParam))
                .b("plugin", ours);
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Keeps a 60-pixel strip 10 pixels in from the left, 10 pixels above the bottom and 20 pixels
// narrower than the client area. Example: an 800x600 client gives x 10, y 530, width 780. Smaller
// clients clamp to y 0 or the full width.
void place_plugin(HWND wnd, const page& p)
{
    if (!p.plugin)
        return;
    RECT rc{};
    GetClientRect(wnd, &rc);
    const int h = 60;
    MoveWindow(p.plugin, 10, rc.bottom > h + 10 ? rc.bottom - h - 10 : 0,
               rc.right > 20 ? rc.right - 20 : rc.right, h, TRUE);
}

// Only "child" and "bare" make a plugin window; "bare" leaves it without the inner window.
void make_plugin(HWND wnd, page& p)
{
    if (p.s.plugin != "child" && p.s.plugin != "bare")
        return;
    p.plugin =
        CreateWindowExW(0, L"STATIC", L"zu_rude_du_zaduzi game plugin", WS_CHILD | WS_VISIBLE | SS_CENTER, 0,
                        0, 10, 10, wnd, nullptr, self_module, nullptr);
    HWND inner = nullptr;
    if (p.plugin && p.s.plugin == "child")
        inner = CreateWindowExW(0, L"STATIC", L"plugin content", WS_CHILD | WS_VISIBLE, 4, 24, 200, 20,
                                p.plugin, nullptr, self_module, nullptr);
    ev("plugin").w("wnd", wnd).w("plugin", p.plugin).w("inner", inner);
    place_plugin(wnd, p);
}

// Returns null when the library is not initialised, when the create callback is missing, or when
// the launcher returns no live window; the page object is then freed with its unique_ptr. A page
// without its own closecb takes the one passed in.
HWND open_page(const std::string& url, const std::string& inherited_closecb)
{
    if (!lib.inited || !lib.on_create_window)
        return nullptr;
    auto p = std::make_unique<page>();
    p->url = url;
    p->s = parse_directives(url);
    if (p->s.closecb.empty())
        p->s.closecb = inherited_closecb;
    lib.pending = p.get();
    ev("create_window").s("url", url);
    HWND wnd = lib.on_create_window(lib.user, p.get());
    lib.pending = nullptr;
    ev("create_window_done").w("wnd", wnd).s("url", url).b("is_window", wnd && IsWindow(wnd));
    if (!wnd || !IsWindow(wnd))
        return nullptr;
    // The reference is taken before the unique_ptr moves into the map. The page object itself does
    // not move, so the reference stays valid.
    page& pg = *p;
    lib.pages[wnd] = std::move(p);

    // The 30 ms timer delays the title and icon reports until the window exists and is registered.
    // Open timers fire at multiples of the spacing: open_after 300 with two opens gives 300 ms and
    // 600 ms.
    SetTimer(wnd, timer_loaded, 30, nullptr);
    if (pg.s.close_ms >= 0)
        SetTimer(wnd, timer_close, static_cast<UINT>(pg.s.close_ms), nullptr);
    if (pg.s.has_quit)
        SetTimer(wnd, timer_quit, static_cast<UINT>(pg.s.quit_after > 0 ? pg.s.quit_after : 1), nullptr);
    for (size_t i = 0; i < pg.s.opens.size(); ++i)
        SetTimer(wnd, timer_open_base + i,
                 static_cast<UINT>((pg.s.open_after > 0 ? pg.s.open_after : 1) * (i + 1)), nullptr);
    make_plugin(wnd, pg);
    InvalidateRect(wnd, nullptr, TRUE);
    return wnd;
}

// Reports, in order, the title, then the icon, then the null cases. A callback may release the
// library, so inited is checked after each one. A callback may also end the page, so nothing reads
// p after the first callback.
void report_loaded(HWND wnd)
{
    page* p = find_page(wnd);
    if (!p)
        return;
    const std::string title = page_title(*p);
    const settings s = p->s;  // callbacks may end the page
    ev("on_title").w("wnd", wnd).s("title", title);
    lib.on_title(lib.user, wnd, title.c_str());
    if (!lib.inited)
        return;
    // An icon address is reported with width and height -1 and the address as data.
    if (!s.favicon.empty()) {
        ev("on_icon").w("wnd", wnd).n("w", -1).n("h", -1).s("data", s.favicon);
        lib.on_icon(lib.user, wnd, -1, -1, s.favicon.c_str());
    } else if (s.icon == "pixels") {
        // Static, so the buffer outlives the callback. The pixels are 16x16 32-bit values: a white
        // one-pixel border around the flavour's fill.
        static std::uint32_t pixels[16 * 16];
        const std::uint32_t fill = std::string(WEBHOST_FLAVOUR) == "ie" ? 0xFFE08020u : 0xFF2060E0u;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                pixels[y * 16 + x] = (x == 0 || y == 0 || x == 15 || y == 15) ? 0xFFFFFFFFu : fill;
        ev("on_icon").w("wnd", wnd).n("w", 16).n("h", 16);
        lib.on_icon(lib.user, wnd, 16, 16, reinterpret_cast<const char*>(pixels));
    } else if (s.icon == "bad") {
        static std::uint32_t one = 0xFF00FF00u;
        // Four malformed reports are sent in turn: null data, zero width, zero height, and a huge
        // size over a one-pixel buffer.
        const struct {
            int w, h;
            const char* data;
        } bad[] = {{16, 16, nullptr},
                   {0, 16, reinterpret_cast<const char*>(&one)},
                   {16, 0, reinterpret_cast<const char*>(&one)},
                   {100000, 100000, reinterpret_cast<const char*>(&one)}};
        for (const auto& b : bad) {
            ev("on_icon").w("wnd", wnd).n("w", b.w).n("h", b.h).b("null_data", b.data == nullptr);
            lib.on_icon(lib.user, wnd, b.w, b.h, b.data);
            if (!lib.inited)
                return;
        }
    }
    if (s.nulls && lib.inited) {
        ev("on_title").w("wnd", wnd).null("title");
        lib.on_title(lib.user, wnd, nullptr);
        if (!lib.inited)
            return;
        ev("on_new_window").w("wnd", wnd).null("url").null("handled");
        lib.on_new_window(lib.user, wnd, nullptr, nullptr);
    }
}

// The address and closecb are copied before the callback, which may end the page. handled goes in
// with the page's handled= value, and the launcher may change it.
void ask_new_window(HWND wnd, size_t index)
{
    page* p = find_page(wnd);
    if (!p || index >= p->s.opens.size())
        return;
    const std::string url = p->s.opens[index];
    const std::string closecb = p->s.closecb;
    bool handled = p->s.handled;
    ev("on_new_window").w("wnd", wnd).s("url", url).b("handled_in", handled);
    lib.on_new_window(lib.user, wnd, url.c_str(), &handled);
    ev("on_new_window_done").w("wnd", wnd).s("url", url).b("handled", handled);
    // Not taken by the launcher: the library opens the page itself.
    if (!handled && lib.inited)
        open_page(url, closecb);
}

// Marks the page reported even when no callback is made, so a later forget_page cannot report it
// again. finish_close passes flag true and forget_page passes false.
void report_closed(HWND wnd, bool flag)
{
    page* p = find_page(wnd);
    if (!p || p->reported)
        return;
    p->reported = true;
    ev("on_window_closed").w("wnd", wnd).b("flag", flag);
    if (lib.inited && lib.on_window_closed)
        lib.on_window_closed(lib.user, wnd, flag);
}

// A thread timer kills itself so it fires once. The queue is moved out before the callbacks run,
// so reports queued during them start a new batch. The page entries are already gone, so this does
// not go through report_closed.
void CALLBACK report_late(HWND, UINT, UINT_PTR, DWORD)
{
    if (lib.late_timer) {
        KillTimer(nullptr, lib.late_timer);
        lib.late_timer = 0;
    }
    const std::vector<HWND> gone = std::move(lib.late_reports);
    lib.late_reports.clear();
    for (HWND wnd : gone) {
        ev("on_window_closed")
            .w("wnd", wnd)
            .b("flag", true)
            .b("late", true)
            .b("is_window", IsWindow(wnd) != 0);
        if (lib.inited && lib.on_window_closed)
            lib.on_window_closed(lib.user, wnd, true);
    }
}

// The page's window is going: its close is reported from a later message.
void queue_late_report(HWND wnd)
{
    // Every queued window shares one 30 ms timer; a new timer starts only when none is pending.
    lib.late_reports.push_back(wnd);
    if (!lib.late_timer)
        lib.late_timer = SetTimer(nullptr, 0, 30, report_late);
}

// Used on release and on detach, so no report fires after either one.
void cancel_late_reports()
{
    if (lib.late_timer)
        KillTimer(nullptr, lib.late_timer);
    lib.late_timer = 0;
    lib.late_reports.clear();
}

// After the report, destroying the window leads to WM_DESTROY and forget_page, which finds the
// page reported and sends no second report.
void finish_close(HWND wnd)
{
    report_closed(wnd, true);
    // The report may have closed the shell and with it this window.
    if (IsWindow(wnd)) {
        ev("destroy").w("wnd", wnd);
        DestroyWindow(wnd);
    }
}

void begin_close(HWND wnd, const char* why)
{
    page* p = find_page(wnd);
    if (!p || p->closing)
        return;
    p->closing = true;
    // Any closecb other than "sync" or "after", the empty string included, behaves as "later".
    const std::string mode = p->s.closecb == "sync" || p->s.closecb == "after" ? p->s.closecb : "later";
    ev("close").w("wnd", wnd).s("why", why).s("mode", mode);
    if (mode == "sync") {
        finish_close(wnd);
    } else if (mode == "after") {
        ev("destroy").w("wnd", wnd);
        // forget_page, called from WM_DESTROY, marks the page reported and queues the late report.
        DestroyWindow(wnd);  // WM_DESTROY queues the report
    } else {
        // wm_finish_close later reaches browser_wnd_proc, which calls finish_close.
        PostMessageW(wnd, wm_finish_close, 0, 0);
    }
}

// Returns 0 to stop the enumeration at the first match.
int CALLBACK font_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// A face that has Chinese glyphs when the system has one.
const wchar_t* text_face(HDC dc)
{
    // The choice is cached for the process after the first call. Tahoma is the fallback when no
    // listed face exists.
    static const wchar_t* chosen = nullptr;
    if (chosen)
        return chosen;
    for (const wchar_t* face : {L"Microsoft YaHei", L"SimSun", L"WenQuanYi Micro Hei", L"Noto Sans CJK SC"}) {
        LOGFONTW lf{};
        lf.lfCharSet = DEFAULT_CHARSET;
        // lf starts zeroed and copies at most LF_FACESIZE - 1 characters, so the face name stays
        // terminated.
        wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        bool found = false;
        EnumFontFamiliesExW(dc, &lf, font_found, reinterpret_cast<LPARAM>(&found), 0);
        if (found)
            return chosen = face;
    }
    return chosen = L"Tahoma";
}

// Fills the whole client area, which is why WM_ERASEBKGND can skip erasing, and adds an 8-pixel
// stripe at the top. Only registered pages get the title and address text. The raii wrappers free
// the brushes and fonts.
void paint(HWND wnd)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(wnd, &ps);
    RECT rc{};
    GetClientRect(wnd, &rc);
    const bool ie = std::string(WEBHOST_FLAVOUR) == "ie";
    const raii::unique_hgdiobj bg(CreateSolidBrush(ie ? RGB(255, 246, 232) : RGB(236, 243, 255)));
    FillRect(dc, &rc, static_cast<HBRUSH>(bg.get()));
    RECT band = rc;
    band.bottom = band.top + 8;
    const raii::unique_hgdiobj stripe(CreateSolidBrush(ie ? RGB(224, 128, 32) : RGB(32, 96, 224)));
    FillRect(dc, &band, static_cast<HBRUSH>(stripe.get()));

    if (const page* p = find_page(wnd)) {
        const wchar_t* face = text_face(dc);
        const raii::unique_hgdiobj big(
            CreateFontW(-22, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face));
        const raii::unique_hgdiobj small(
            CreateFontW(-15, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(20, 30, 50));
        RECT t = rc;
        t.left += 16;
        t.top += 24;
        t.right -= 16;
        {
            // Kept in a block so the bold font is deselected before the small font is selected.
            const raii::select_object selected(dc, big.get());
            const std::wstring head = widen(page_title(*p));
            DrawTextW(dc, head.c_str(), -1, &t, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
        }
        t.top += 40;
        const raii::select_object selected(dc, small.get());
        const std::wstring lines = L"browser host stand-in: webhost_" + widen(WEBHOST_FLAVOUR) +
                                   L".dll\r\naddress: " + widen(p->url);
        DrawTextW(dc, lines.c_str(), -1, &t, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    }
    EndPaint(wnd, &ps);
}

// Runs on WM_DESTROY. A page not yet reported gets a late report in "after" mode, because its
// window is gone; in other modes it is reported at once with flag false. Erasing the entry frees
// the page.
void forget_page(HWND wnd)
{
    page* p = find_page(wnd);
    if (!p)
        return;
    KillTimer(wnd, timer_loaded);
    KillTimer(wnd, timer_close);
    KillTimer(wnd, timer_quit);
    for (size_t i = 0; i < p->s.opens.size(); ++i)
        KillTimer(wnd, timer_open_base + i);
    if (!p->reported) {
        if (p->s.closecb == "after") {
            p->reported = true;
            queue_late_report(wnd);
        } else {
            report_closed(wnd, false);
        }
    }
    lib.pages.erase(wnd);
}

// Reads the number after the first "--webhost-exit=" in the command line; _wtoi gives 0 for
// non-digits. Example: "app.exe --webhost-exit=7" returns 7.
[[maybe_unused]] int parse_exit_code()
{
    const std::wstring cmd = GetCommandLineW();
    const std::wstring key = L"--webhost-exit=";
    const size_t at = cmd.find(key);
    return at == std::wstring::npos ? 0 : _wtoi(cmd.c_str() + at + key.size());
}

}  // namespace

extern "C" {

#ifndef WEBHOST_WITHOUT_BROWSER_INIT
// The callbacks are stored before the check, and a refusal leaves them in place but clears inited
// and returns -1. The start address's directives set the default closecb and open_ex. The hook is
// installed once, for the calling thread. The call returns 0 even when the first page gets no
// window.
int BROWSER_CALL browser_init(HINSTANCE instance, HWND parent, const char* url, void* user,
                              browser_quit_cb on_quit, browser_create_window_cb on_create_window,
                              browser_new_window_cb on_new_window, browser_title_cb on_title,
                              browser_icon_cb on_icon, browser_window_closed_cb on_window_closed)
{
    const std::string start = url ? url : "";
    ev("browser_init").w("parent", parent).s("url", start).p("user", user).b("instance", instance != nullptr);
    lib.inited = true;
    lib.user = user;
    lib.instance = instance;
    lib.parent = parent;
    lib.on_quit = on_quit;
    lib.on_create_window = on_create_window;
    lib.on_new_window = on_new_window;
    lib.on_title = on_title;
    lib.on_icon = on_icon;
    lib.on_window_closed = on_window_closed;
    if (!on_quit || !on_create_window || !on_new_window || !on_title || !on_icon || !on_window_closed) {
        ev("browser_init_refused");
        lib.inited = false;
        return -1;
    }
    const settings first = parse_directives(start);
    // This default goes to the first page and to pages opened through browser_window_open_ex.
    lib.default_closecb = first.closecb.empty() ? "later" : first.closecb;
    lib.open_ex_makes_none = first.open_ex == "none";
    if (!lib.hook)
        lib.hook = SetWindowsHookExW(WH_GETMESSAGE, get_message_hook, nullptr, GetCurrentThreadId());
    open_page(start, lib.default_closecb);
    return 0;
}
#endif

// Acts only on windows registered as pages; all other windows, and all messages it does not
// handle, go to DefWindowProcW. WM_NCCREATE arrives before the window is registered, so it checks
// the pending page instead.
LRESULT BROWSER_CALL browser_wnd_proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            if (cs && lib.pending && cs->lpCreateParams == lib.pending)
                ev("param_seen").w("wnd", wnd);
            break;
        }
        case WM_ERASEBKGND:
            if (find_page(wnd))
                return 1;
            break;
        case WM_PAINT:
            if (find_page(wnd)) {
                paint(wnd);
                return 0;
            }
            break;
        case WM_SIZE:
            if (page* p = find_page(wnd)) {
                place_plugin(wnd, *p);
                InvalidateRect(wnd, nullptr, TRUE);
            }
            break;
        case WM_TIMER:
            if (find_page(wnd) && lib.inited) {
                // Killed first, so each directive timer fires once, even if the callback that
                // follows ends the page.
                KillTimer(wnd, wparam);
                if (wparam == timer_loaded) {
                    report_loaded(wnd);
                } else if (wparam == timer_close) {
                    begin_close(wnd, "page");
                } else if (wparam == timer_quit) {
                    if (page* p = find_page(wnd)) {
                        lib.quit_code = p->s.quit_code;
                        ev("on_quit").w("wnd", wnd).n("code", lib.quit_code);
                        lib.on_quit(&quit_fn);
                    }
                } else if (wparam >= timer_open_base && wparam < timer_open_base + max_opens) {
                    ask_new_window(wnd, wparam - timer_open_base);
                }
                return 0;
            }
            break;
        case WM_CLOSE:
            // Returning 0 keeps DefWindowProcW from destroying the window; begin_close decides how
            // the close goes.
            if (find_page(wnd) && lib.inited) {
                ev("wm_close").w("wnd", wnd);
                begin_close(wnd, "wm_close");
                return 0;
            }
            break;
        case wm_finish_close:
            if (find_page(wnd)) {
                finish_close(wnd);
                return 0;
            }
            break;
        case WM_DESTROY:
            if (find_page(wnd)) {
                // The message still falls through to DefWindowProcW after the page is forgotten.
                ev("wm_destroy").w("wnd", wnd);
                forget_page(wnd);
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(wnd, msg, wparam, lparam);
}

#ifndef WEBHOST_WITHOUT_BROWSER_WINDOW_OPEN_EX
// Refuses with -1 unless the user pointer matches the one given at init. With open_ex=none it
// returns 0 and makes no window. New pages use the default closecb, not an opener's.
int BROWSER_CALL browser_window_open_ex(void* user, const char* url)
{
    const std::string target = url ? url : "";
    ev("browser_window_open_ex")
        .p("user", user)
        .s("url", target)
        .b("known_user", lib.inited && user == lib.user);
    if (!lib.inited || user != lib.user)
        return -1;
    if (lib.open_ex_makes_none)
        return 0;
    return open_page(target, lib.default_closecb) ? 0 : -1;
}
#endif

// An unknown user pointer does nothing. Pages are dropped and marked reported, and their timers
// and plugin windows go, but the host windows themselves are left alone; their later WM_DESTROY
// finds no page and reports nothing.
void BROWSER_CALL browser_release_ex(void* user)
{
    const bool known = lib.inited && user == lib.user;
    ev("browser_release_ex")
        .p("user", user)
        .b("known_user", known)
        .n("pages", static_cast<long long>(lib.pages.size()));
    if (!known)
        return;
    for (auto& [wnd, p] : lib.pages) {
        KillTimer(wnd, timer_loaded);
        KillTimer(wnd, timer_close);
        KillTimer(wnd, timer_quit);
        for (size_t i = 0; i < p->s.opens.size(); ++i)
            KillTimer(wnd, timer_open_base + i);
        if (p->plugin && IsWindow(p->plugin))
            DestroyWindow(p->plugin);
        p->plugin = nullptr;
        p->reported = true;  // nothing is reported after the release
    }
    lib.pages.clear();
    cancel_late_reports();
    if (lib.hook) {
        UnhookWindowsHookEx(lib.hook);
        lib.hook = nullptr;
    }
    lib.inited = false;
    lib.user = nullptr;
}

#ifndef WEBHOST_WITHOUT_BROWSER_OTHER_RUN
// The instance is only traced; the result comes from the command line alone.
int BROWSER_CALL browser_other_run(HINSTANCE instance)
{
    const int code = parse_exit_code();
    ev("browser_other_run")
        .b("instance", instance != nullptr)
        .s("cmd", narrow(GetCommandLineW()))
        .n("code", code);
    return code;
}
#endif

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // DisableThreadLibraryCalls stops thread attach and detach notifications, which this
        // library does not use.
        self_module = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // The hook and the timer procedures live in this module.
        cancel_late_reports();
        if (lib.hook) {
            UnhookWindowsHookEx(lib.hook);
            lib.hook = nullptr;
        }
    }
    return TRUE;
}
