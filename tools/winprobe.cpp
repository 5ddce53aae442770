// Window probe for end-to-end tests: lists the windows of a process, reads and
// answers message boxes, closes windows, and runs a program reporting its
// full 32-bit exit code. Output: one JSON object per line, UTF-8.
//
//   winprobe list  <image>            windows of processes whose image path ends with <image>
//   winprobe msgbox <image>           the message boxes of those processes
//   winprobe press <image> <button>   press a message box button (id or text)
//   winprobe close <hwnd>             post WM_CLOSE
//   winprobe quit <hwnd>              post WM_QUIT to the window's thread
//   winprobe run <timeout_ms> <exe> [args...]
//   winprobe firstwindow <timeout_ms> <class> <exe> [args...]
//                                     starts exe in its folder, reports the milliseconds
//                                     until it shows a visible top-level window of that
//                                     class, then ends it

#include "tools/tool_io.h"

#include "foundation/win_handle.h"

#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

using tool_io::quote;
using tool_io::utf8;

namespace {

std::wstring lower(std::wstring s)
{
    for (auto& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// Empty when the process cannot be opened with limited query rights or its image name cannot be
// read. n goes in as the buffer size and comes back as the count of characters written.
std::wstring image_of(DWORD pid)
{
    const raii::unique_handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!p)
        return {};
    wchar_t buf[MAX_PATH * 2];
    DWORD n = MAX_PATH * 2;
    std::wstring r;
    if (QueryFullProcessImageNameW(p.get(), 0, buf, &n))
        r.assign(buf, n);
    return r;
}

// Case-insensitive suffix test with '/' and '\' treated alike, e.g. "C:\Games\App.exe" matches
// "games/app.exe". The test is on characters, not path parts, so "app.exe" also matches
// "myapp.exe". An empty suffix matches every process.
bool image_matches(DWORD pid, const std::wstring& suffix)
{
    std::wstring norm_img = lower(image_of(pid));
    std::wstring norm_want = lower(suffix);
    for (auto& c : norm_img)
        if (c == L'/')
            c = L'\\';
    for (auto& c : norm_want)
        if (c == L'/')
            c = L'\\';
    return norm_img.size() >= norm_want.size() &&
           norm_img.compare(norm_img.size() - norm_want.size(), norm_want.size(), norm_want) == 0;
}

// Reads the stored text without sending messages, so a busy or hung target
// cannot block the probe; controls answer WM_GETTEXT within a bounded time.
std::wstring text_of(HWND w)
{
    wchar_t buf[4096];
    int n = InternalGetWindowText(w, buf, 4096);
    // The fallback for windows whose stored text is empty. It waits at most 2000 ms, and got holds
    // the count of characters copied.
    if (n <= 0) {
        DWORD_PTR got = 0;
        if (SendMessageTimeoutW(w, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf),
                                SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &got))
            n = static_cast<int>(got);
    }
    return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::wstring class_of(HWND w)
{
    wchar_t buf[256];
    const int n = GetClassNameW(w, buf, 256);
    return std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The decimal value of the handle. parse_hwnd reads the same form back, so a handle printed by
// list can be passed to close or quit.
std::string hwnd_text(HWND w)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(w));
}

// One JSON object per window. Styles are printed unsigned, so a style with the top bit set stays
// positive. The owner prints 0 when there is none.
std::string describe(HWND w, int depth)
{
    DWORD pid = 0;
    const DWORD tid = GetWindowThreadProcessId(w, &pid);
    RECT r{};
    GetWindowRect(w, &r);
    std::string s =
        "{\"hwnd\": " + hwnd_text(w) + ", \"pid\": " + std::to_string(pid) +
        ", \"tid\": " + std::to_string(tid) + ", \"depth\": " + std::to_string(depth) +
        ", \"class\": " + quote(utf8(class_of(w))) + ", \"title\": " + quote(utf8(text_of(w))) +
        ", \"style\": " + std::to_string(static_cast<unsigned long>(GetWindowLongW(w, GWL_STYLE))) +
        ", \"exstyle\": " + std::to_string(static_cast<unsigned long>(GetWindowLongW(w, GWL_EXSTYLE))) +
        ", \"rect\": [" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
        std::to_string(r.right) + ", " + std::to_string(r.bottom) + "]" +
        ", \"owner\": " + hwnd_text(GetWindow(w, GW_OWNER)) +
        ", \"parent\": " + hwnd_text(GetAncestor(w, GA_PARENT)) +
        ", \"id\": " + std::to_string(GetDlgCtrlID(w)) +
        ", \"visible\": " + (IsWindowVisible(w) ? "true" : "false") +
        ", \"zoomed\": " + (IsZoomed(w) ? "true" : "false") + ", \"image\": " + quote(utf8(image_of(pid))) +
        "}";
    return s;
}

struct walk {
    std::wstring image;
    std::vector<HWND> tops;
};

// Always returns TRUE, so EnumWindows visits every top-level window and keeps those of matching
// processes.
BOOL CALLBACK collect_top(HWND w, LPARAM lp)
{
    auto* ctx = reinterpret_cast<walk*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (image_matches(pid, ctx->image))
        ctx->tops.push_back(w);
    return TRUE;
}

std::vector<HWND> top_windows(const std::wstring& image)
{
    walk ctx{image, {}};
    EnumWindows(collect_top, reinterpret_cast<LPARAM>(&ctx));
    return ctx.tops;
}

// Only one level: the sibling chain from the first child. list_tree does the recursion.
std::vector<HWND> direct_children(HWND parent)
{
    std::vector<HWND> r;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        r.push_back(c);
    return r;
}

// Depth-first: a window's line comes before its children's lines, and top-level windows have depth
// 0.
void list_tree(HWND w, int depth)
{
    tool_io::out(describe(w, depth));
    for (HWND c : direct_children(w))
        list_tree(c, depth + 1);
}

// Matches every window of the standard dialog class, message boxes among them.
bool is_message_box(HWND w)
{
    return class_of(w) == L"#32770";
}

int cmd_list(const std::wstring& image)
{
    for (HWND w : top_windows(image))
        list_tree(w, 0);
    return 0;
}

int cmd_msgbox(const std::wstring& image)
{
    for (HWND w : top_windows(image)) {
        if (!is_message_box(w) || !IsWindowVisible(w))
            continue;
        std::string text;
        std::string buttons;
        for (HWND c : direct_children(w)) {
            const std::wstring cls = lower(class_of(c));
            // The fallback message text is the first static child with non-empty text.
            if (cls == L"static" && !text_of(c).empty() && text.empty())
                text = utf8(text_of(c));
            if (cls == L"button") {
                if (!buttons.empty())
                    buttons += ", ";
                buttons += "{\"id\": " + std::to_string(GetDlgCtrlID(c)) +
                           ", \"text\": " + quote(utf8(text_of(c))) + "}";
            }
        }
        // The message text is the static control with id 0xFFFF when present.
        if (HWND msg = GetDlgItem(w, 0xFFFF))
            text = utf8(text_of(msg));
        // Only visible dialogs of the matching processes are reported, each with its buttons in
        // child order.
        tool_io::out("{\"hwnd\": " + hwnd_text(w) + ", \"caption\": " + quote(utf8(text_of(w))) +
                     ", \"text\": " + quote(text) + ", \"buttons\": [" + buttons + "]}");
    }
    return 0;
}

// A button matches its decimal id, its label with every '&' removed (case-insensitive), or its
// exact label. For "&Yes" with id 6, "6", "yes" and "&Yes" all match. Only the first match is
// pressed.
int cmd_press(const std::wstring& image, const std::wstring& button)
{
    for (HWND w : top_windows(image)) {
        if (!is_message_box(w) || !IsWindowVisible(w))
            continue;
        for (HWND c : direct_children(w)) {
            if (lower(class_of(c)) != L"button")
                continue;
            std::wstring label = text_of(c);
            std::wstring plain;
            for (wchar_t ch : label)
                if (ch != L'&')
                    plain += ch;
            const std::wstring id = std::to_wstring(GetDlgCtrlID(c));
            if (button == id || lower(button) == lower(plain) || button == label) {
                // WM_COMMAND is posted to the dialog as a click would send it. The probe does not
                // wait for the dialog to handle it.
                PostMessageW(w, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), BN_CLICKED),
                             reinterpret_cast<LPARAM>(c));
                tool_io::out("{\"pressed\": " + std::to_string(GetDlgCtrlID(c)) + "}");
                return 0;
            }
        }
    }
    tool_io::err("no such message box button");
    return 3;
}

// Text that is not a decimal number yields 0, a null handle.
HWND parse_hwnd(const std::wstring& s)
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(s.c_str(), nullptr, 10)));
}

// Quotes one argument so that the standard Windows command-line split gives it back. Backslashes
// are doubled only before a quote or the closing quote, so `C:\a b\` becomes `"C:\a b\\"` and
// `a"b` becomes `"a\"b"`. An empty argument becomes `""`.
std::wstring quote_arg(const std::wstring& a)
{
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos)
        return a;
    std::wstring r = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        if (c == L'"')
            r.append(slashes * 2 + 1, L'\\');
        else
            r.append(slashes, L'\\');
        slashes = 0;
        r += c;
    }
    r.append(slashes * 2, L'\\');
    return r + L"\"";
}

// argv[2] is the timeout in milliseconds. Only the program path is quoted; the later arguments are
// joined as given.
int cmd_run(int argc, wchar_t** argv)
{
    const DWORD timeout = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    std::wstring cmd;
    for (int i = 3; i < argc; ++i) {
        if (!cmd.empty())
            cmd += L' ';
        cmd += i == 3 ? quote_arg(argv[i]) : argv[i];
    }
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, so it gets a writable copy that ends in a
    // null character.
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    buf.push_back(L'\0');
    if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        tool_io::out("{\"error\": \"CreateProcess failed\", \"code\": " + std::to_string(GetLastError()) +
                     "}");
        return 2;
    }
    const raii::unique_handle process(pi.hProcess), thread(pi.hThread);
    const DWORD w = WaitForSingleObject(process.get(), timeout);
    // A process still running when the timeout ends is terminated and reported as a timeout, with
    // exit status 4.
    if (w != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 259);
        tool_io::out("{\"error\": \"timeout\"}");
        return 4;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // The cast to long prints codes with the top bit set as negative numbers, e.g. 0xC0000005
    // prints as -1073741819.
    tool_io::out("{\"exit_code\": " + std::to_string(static_cast<long>(code)) + "}");
    return 0;
}

struct window_search {
    DWORD pid;
    const std::wstring* cls;
    bool found;
};

// Returning FALSE stops EnumWindows at the first visible top-level window of the class in that
// process.
BOOL CALLBACK find_visible(HWND w, LPARAM lp)
{
    auto* s = reinterpret_cast<window_search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == s->pid && IsWindowVisible(w) && class_of(w) == *s->cls) {
        s->found = true;
        return FALSE;
    }
    return TRUE;
}

int cmd_firstwindow(int argc, wchar_t** argv)
{
    const DWORD timeout = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    const std::wstring cls = argv[3];
    std::wstring cmd;
    for (int i = 4; i < argc; ++i) {
        if (!cmd.empty())
            cmd += L' ';
        cmd += i == 4 ? quote_arg(argv[i]) : argv[i];
    }
    // The working folder is the text before the last slash or backslash of the program path, e.g.
    // "C:\g\app.exe" gives "C:\g". With no separator the child keeps the probe's current folder.
    std::wstring folder = argv[4];
    const auto sep = folder.find_last_of(L"\\/");
    folder.resize(sep == std::wstring::npos ? 0 : sep);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    buf.push_back(L'\0');
    LARGE_INTEGER freq, start, now;
    QueryPerformanceFrequency(&freq);
    // The clock starts before CreateProcessW, so the reported time includes process creation.
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
        tool_io::out("{\"error\": \"CreateProcess failed\", \"code\": " + std::to_string(GetLastError()) +
                     "}");
        return 2;
    }
    const raii::unique_handle process(pi.hProcess), thread(pi.hThread);
    window_search search{pi.dwProcessId, &cls, false};
    double ms = 0;
    for (;;) {
        EnumWindows(find_visible, reinterpret_cast<LPARAM>(&search));
        QueryPerformanceCounter(&now);
        ms = static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
        // The loop also stops when the process exits without a window. The 1 ms wait is the pause
        // between scans.
        if (search.found || ms > timeout || WaitForSingleObject(process.get(), 1) == WAIT_OBJECT_0)
            break;
    }
    // The probe started it: it ends it, and waits until it is gone.
    TerminateProcess(process.get(), 0);
    // The wait for the process to end is capped at 10 seconds.
    WaitForSingleObject(process.get(), 10000);
    if (!search.found) {
        tool_io::out("{\"error\": \"no visible window\"}");
        return 4;
    }
    char text[64];
    std::snprintf(text, sizeof text, "{\"ms\": %.1f}", ms);
    tool_io::out(text);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Every command needs at least one argument after its name. The checks below require more
    // where a command needs it.
    if (argc < 3) {
        tool_io::err(
            "usage: winprobe list|msgbox <image> | press <image> <button> | close|quit <hwnd> | "
            "run <ms> <exe> [args] | firstwindow <ms> <class> <exe> [args]");
        return 2;
    }
    const std::wstring cmd = argv[1];
    if (cmd == L"list")
        return cmd_list(argv[2]);
    if (cmd == L"msgbox")
        return cmd_msgbox(argv[2]);
    if (cmd == L"press" && argc >= 4)
        return cmd_press(argv[2], argv[3]);
    if (cmd == L"close")
        return PostMessageW(parse_hwnd(argv[2]), WM_CLOSE, 0, 0) ? 0 : 3;
    if (cmd == L"quit") {
        // WM_QUIT goes to the thread that owns the window. An invalid handle gives thread id 0,
        // and the command then returns 3.
        const DWORD tid = GetWindowThreadProcessId(parse_hwnd(argv[2]), nullptr);
        return tid && PostThreadMessageW(tid, WM_QUIT, 0, 0) ? 0 : 3;
    }
    if (cmd == L"run" && argc >= 4)
        return cmd_run(argc, argv);
    if (cmd == L"firstwindow" && argc >= 5)
        return cmd_firstwindow(argc, argv);
    tool_io::err("unknown command");
    return 2;
}
