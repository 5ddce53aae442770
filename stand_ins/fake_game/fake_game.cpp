// A stand-in for a game client: it joins the launcher's command pipe named by
// "cmd_pipe_key=" on its command line, writes scripted commands to ring "a",
// records every text it reads from ring "b" (and its own command line) as
// JSON lines, shows a window, and leaves when the window is closed, when the
// script says so or when ring "b" carries {"cmd":"exit"}.
//
// Command line keys (value up to the next "&"):
//   cmd_pipe_key=<key>      the pipe's name; without it no ring is opened
//   fake_script=<path>      script (default: fake_game.script beside the exe)
//   fake_record=<path>      record (default: fake_game.record beside the exe)
//   fake_ring_size=<bytes>  mapping size (default 0x80000)
//   fake_window=none        no window at all (the script's "exit" ends it)
//   fake_window=splash:<ms> a splash window first, closed after ms, then
//                           the game's window
//
// Script lines: "send <text>", "sleep <ms>", "echo" (write every text read
// from "b" back to "a"), "exit", "stall <ms>" (a busy game: the window pumps
// no messages for ms while the lines after it still run), "wait_sent <ms>"
// (waits up to ms, pumping nothing, until another thread or process has sent
// the window a message, as a ShowWindow from elsewhere does). Empty lines and
// lines starting with "#" are skipped.
//
// The ring code here is written from the wire layout on its own, apart from
// the launcher's, so the two ends check each other.

#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "foundation/win_handle.h"

namespace {

// ---- text helpers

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

std::wstring wide(const std::string& s)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string json_quote(const std::string& s)
{
    std::string r = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                r += "\\\"";
                break;
            case '\\':
                r += "\\\\";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            case '\t':
                r += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    r += buf;
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r + "\"";
}

// Value of "name=" in the command line, up to "&", a quote or the end.
std::string arg_value(const std::string& cmd, const std::string& name)
{
    size_t pos = 0;
    while ((pos = cmd.find(name + "=", pos)) != std::string::npos) {
        // Only at the start or after a separator, so "xcmd_pipe_key=" does not match.
        if (pos == 0 || std::strchr("&? \"", cmd[pos - 1])) {
            const size_t start = pos + name.size() + 1;
            size_t end = cmd.find_first_of("&\"", start);
            if (end == std::string::npos)
                end = cmd.size();
            std::string v = cmd.substr(start, end - start);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
                v.pop_back();
            return v;
        }
        pos += name.size();
    }
    return {};
}

// ---- the ring, from the layout: u32 capacity, read, published, write; u8 shared; data

struct fake_ring {
    raii::unique_handle mapping;
    raii::unique_view mapped;
    unsigned char* view = nullptr;  // mapped, as bytes
    uint32_t cap = 0;
    std::string error;

    volatile uint32_t* field(int index) const
    {
        return reinterpret_cast<volatile uint32_t*>(view + 4 * index);
    }
    uint32_t get(int index) const
    {
        const uint32_t v = *field(index);
        MemoryBarrier();
        return v;
    }
    void set(int index, uint32_t v)
    {
        MemoryBarrier();
        *field(index) = v;
    }
    unsigned char* data() const { return view + 17; }

    bool open(const std::string& name, uint32_t size)
    {
        const std::wstring w = wide(name);
        mapping.reset(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, w.c_str()));
        bool fresh = false;
        if (!mapping) {
            mapping.reset(
                CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, w.c_str()));
            fresh = mapping && GetLastError() != ERROR_ALREADY_EXISTS;
        }
        if (!mapping) {
            error = "no mapping, error " + std::to_string(GetLastError());
            return false;
        }
        mapped.reset(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
        view = static_cast<unsigned char*>(mapped.get());
        if (!view) {
            error = "no view";
            return false;
        }
        MEMORY_BASIC_INFORMATION mbi = {};
        if (!VirtualQuery(view, &mbi, sizeof mbi) || mbi.RegionSize < size) {
            error = "mapping too small";
            mapped.reset();
            view = nullptr;
            return false;
        }
        if (fresh)
            std::memset(view, 0, size);
        cap = size - 17;
        set(0, cap);
        view[16] = 1;
        return true;
    }

    void close()
    {
        view = nullptr;
        mapped.reset();
        mapping.reset();
    }

    void put(uint32_t pos, const void* src, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            data()[(pos + i) % cap] = static_cast<const unsigned char*>(src)[i];
    }
    void take(uint32_t pos, void* dst, uint32_t n) const
    {
        for (uint32_t i = 0; i < n; ++i)
            static_cast<unsigned char*>(dst)[i] = data()[(pos + i) % cap];
    }

    // Whole frame or nothing; waits up to 10 s for the reader to make room.
    bool write(const std::string& text)
    {
        if (!view)
            return false;
        const uint32_t len = static_cast<uint32_t>(text.size()) + 1;
        const uint32_t frame = 4 + len;
        if (frame > cap - 1)
            return false;
        for (int waited = 0;; waited += 10) {
            const uint32_t rd = get(1), pub = get(2);
            if (rd >= cap || pub >= cap)
                return false;
            const uint32_t used = (pub + cap - rd) % cap;
            if (cap - used - 1 >= frame) {
                const unsigned char word[4] = {
                    static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
                    static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24)};
                put(pub, word, 4);
                put((pub + 4) % cap, text.c_str(), len);
                const uint32_t end = (pub + frame) % cap;
                set(3, end);
                set(2, end);
                return true;
            }
            if (waited >= 10000)
                return false;
            Sleep(10);
        }
    }

    // 1: a text; 0: nothing; -1: a broken frame (everything unread dropped).
    int read(std::string& out)
    {
        if (!view)
            return 0;
        const uint32_t rd = get(1), pub = get(2);
        if (rd >= cap || pub >= cap || rd == pub)
            return 0;
        const uint32_t used = (pub + cap - rd) % cap;
        uint32_t len = 0;
        if (used >= 4) {
            unsigned char word[4];
            take(rd, word, 4);
            len = word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<uint32_t>(word[3]) << 24);
        }
        if (used < 4 || len == 0 || len > used - 4) {
            set(1, pub);
            return -1;
        }
        std::vector<char> buf(len + 1, '\0');
        take((rd + 4) % cap, buf.data(), len);
        out.assign(buf.data());
        set(1, (rd + 4 + len) % cap);
        return 1;
    }
};

// ---- the game

struct game {
    std::string cmd_line;
    std::string key;
    std::wstring record_path;
    fake_ring a, b;
    std::deque<std::string> script;
    bool echo = false;
    bool exit_after_script = false;
    DWORD sleep_until = 0;
    HWND wnd = nullptr;
    bool windowless = false;

    void record(const std::string& json_line)
    {
        if (record_path.empty())
            return;
        const raii::unique_hfile f(CreateFileW(record_path.c_str(), FILE_APPEND_DATA,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f)
            return;
        const std::string line = json_line + "\n";
        DWORD written = 0;
        WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

    void load_script(const std::wstring& path)
    {
        std::string text;
        {
            const raii::unique_hfile f(
                CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            if (!f)
                return;
            char buf[4096];
            DWORD got = 0;
            while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0)
                text.append(buf, got);
        }
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line[0] != '#')
                script.push_back(line);
            start = end + 1;
        }
    }

    // Runs script lines until one has to wait.
    void step_script()
    {
        while (!script.empty() && GetTickCount() >= sleep_until) {
            const std::string line = script.front();
            script.pop_front();
            if (line.rfind("send ", 0) == 0) {
                const std::string text = line.substr(5);
                const bool ok = a.write(text);
                record("{\"event\":\"sent\",\"ok\":" + std::string(ok ? "true" : "false") +
                       ",\"text\":" + json_quote(text) + "}");
            } else if (line.rfind("sleep ", 0) == 0) {
                sleep_until = GetTickCount() + static_cast<DWORD>(std::atoi(line.c_str() + 6));
            } else if (line.rfind("stall ", 0) == 0) {
                stall(static_cast<DWORD>(std::atoi(line.c_str() + 6)));
            } else if (line.rfind("wait_sent ", 0) == 0) {
                wait_sent(static_cast<DWORD>(std::atoi(line.c_str() + 10)));
            } else if (line == "echo") {
                echo = true;
            } else if (line == "exit") {
                exit_after_script = true;
            }
        }
        if (script.empty() && exit_after_script && (wnd || windowless)) {
            exit_after_script = false;
            record("{\"event\":\"exit\",\"why\":\"script\"}");
            if (wnd)
                DestroyWindow(wnd);
            else
                PostQuitMessage(0);
        }
    }

    // No message is pumped here: what others send the window waits.
    void stall(DWORD ms)
    {
        record("{\"event\":\"stall\",\"ms\":" + std::to_string(ms) + "}");
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < ms) {
            step_script();
            Sleep(10);
        }
        record("{\"event\":\"stall_end\"}");
    }

    void wait_sent(DWORD ms)
    {
        const DWORD start = GetTickCount();
        bool waiting = false;
        while (!(waiting = (LOWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0) &&
               GetTickCount() - start < ms)
            Sleep(10);
        record("{\"event\":\"sent_waiting\",\"ok\":" + std::string(waiting ? "true" : "false") + "}");
    }

    void poll()
    {
        // Bounded, so a busy writer cannot keep the window from its messages.
        for (int i = 0; i < 4096; ++i) {
            std::string text;
            const int r = b.read(text);
            if (r == 0)
                break;
            if (r < 0) {
                record("{\"event\":\"bad_frame\"}");
                break;
            }
            record("{\"event\":\"recv\",\"text\":" + json_quote(text) + "}");
            if (text.find("\"cmd\":\"exit\"") != std::string::npos ||
                text.find("\"cmd\": \"exit\"") != std::string::npos) {
                record("{\"event\":\"exit\",\"why\":\"pipe\"}");
                if (wnd)
                    DestroyWindow(wnd);
                else if (windowless)
                    PostQuitMessage(0);
                return;
            }
            if (echo) {
                const bool ok = a.write(text);
                if (!ok)
                    record("{\"event\":\"echo_failed\"}");
            }
        }
        step_script();
    }
};

game* the_game = nullptr;

LRESULT CALLBACK wnd_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
        case WM_TIMER:
            if (the_game)
                the_game->poll();
            return 0;
        case WM_CLOSE:
            if (the_game)
                the_game->record("{\"event\":\"exit\",\"why\":\"close\"}");
            DestroyWindow(wnd);
            return 0;
        case WM_DESTROY:
            if (the_game)
                the_game->wnd = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(wnd, msg, wp, lp);
    }
}

HINSTANCE the_instance = nullptr;
int the_show = SW_SHOW;

bool create_game_window()
{
    game& g = *the_game;
    g.wnd = CreateWindowExW(0, L"fake_game_wnd", L"fake game", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, 480, 320, nullptr, nullptr, the_instance, nullptr);
    if (!g.wnd)
        return false;
    ShowWindow(g.wnd, the_show);
    UpdateWindow(g.wnd);
    g.record("{\"event\":\"window\",\"hwnd\":" + std::to_string(reinterpret_cast<uintptr_t>(g.wnd)) + "}");
    SetTimer(g.wnd, 1, 10, nullptr);
    return true;
}

// When its timer fires the splash makes way for the game's window.
LRESULT CALLBACK splash_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_TIMER && wp == 2) {
        KillTimer(wnd, 2);
        if (the_game && !create_game_window())
            PostQuitMessage(1);
        if (the_game)
            the_game->record("{\"event\":\"splash_closed\"}");
        DestroyWindow(wnd);
        return 0;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
}

std::wstring exe_dir()
{
    wchar_t buf[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
    std::wstring p(buf, n);
    const size_t slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : p.substr(0, slash);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    game g;
    the_game = &g;
    g.cmd_line = utf8(GetCommandLineW());

    const std::string record_arg = arg_value(g.cmd_line, "fake_record");
    g.record_path = record_arg.empty() ? exe_dir() + L"\\fake_game.record" : wide(record_arg);
    const std::string script_arg = arg_value(g.cmd_line, "fake_script");
    g.load_script(script_arg.empty() ? exe_dir() + L"\\fake_game.script" : wide(script_arg));

    std::string key = arg_value(g.cmd_line, "cmd_pipe_key");
    // A key is hexadecimal; anything after it belongs to someone else.
    size_t key_len = 0;
    while (key_len < key.size() && std::isalnum(static_cast<unsigned char>(key[key_len])))
        ++key_len;
    g.key = key.substr(0, key_len);
    g.record("{\"event\":\"start\",\"pid\":" + std::to_string(GetCurrentProcessId()) +
             ",\"cmdline\":" + json_quote(g.cmd_line) + ",\"key\":" + json_quote(g.key) + "}");

    uint32_t size = 0x80000;
    const std::string size_arg = arg_value(g.cmd_line, "fake_ring_size");
    if (!size_arg.empty())
        size = static_cast<uint32_t>(std::strtoul(size_arg.c_str(), nullptr, 0));
    if (!g.key.empty()) {
        const bool ok_a = g.a.open(g.key + "-a", size);
        const bool ok_b = g.b.open(g.key + "-b", size);
        g.record("{\"event\":\"rings\",\"a\":" + std::string(ok_a ? "true" : "false") +
                 ",\"b\":" + std::string(ok_b ? "true" : "false") + ",\"error\":" +
                 json_quote(g.a.error + (g.a.error.empty() || g.b.error.empty() ? "" : "; ") + g.b.error) +
                 "}");
    }

    the_instance = instance;
    the_show = show;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wnd_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"fake_game_wnd";
    RegisterClassExW(&wc);

    const std::string window_arg = arg_value(g.cmd_line, "fake_window");
    if (window_arg == "none") {
        g.windowless = true;
        SetTimer(nullptr, 0, 10, nullptr);  // thread timer: WM_TIMER without a window
    } else if (window_arg.rfind("splash:", 0) == 0) {
        wc.lpfnWndProc = splash_proc;
        wc.lpszClassName = L"fake_game_splash";
        RegisterClassExW(&wc);
        HWND splash = CreateWindowExW(0, L"fake_game_splash", L"splash", WS_POPUP, 100, 100, 200, 100,
                                      nullptr, nullptr, instance, nullptr);
        if (!splash)
            return 1;
        ShowWindow(splash, show);
        g.record("{\"event\":\"splash\",\"hwnd\":" + std::to_string(reinterpret_cast<uintptr_t>(splash)) +
                 "}");
        SetTimer(splash, 2, static_cast<UINT>(std::atoi(window_arg.c_str() + 7)), nullptr);
    } else if (!create_game_window()) {
        return 1;
    }
    g.step_script();

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && !msg.hwnd) {
            g.poll();
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    g.a.close();
    g.b.close();
    the_game = nullptr;
    return 0;
}
