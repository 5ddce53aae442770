// A stand-in for the 2144 host program: one window that takes the launcher's
// WM_COPYDATA messages. It writes its window handle (decimal) to a file for
// the test, appends every WM_COPYDATA it receives to a record file as one JSON
// line, and in "hung" mode stops pumping messages once its window exists.
//
// Command line (wide, "key=value" items separated by spaces):
//   --hwnd-file=<path>   where the window handle goes (written whole, then renamed)
//   --record=<path>      the record (default: p2144_host.record beside the exe)
//   --hung=<ms>          after the handle is written, sleep ms without pumping
//   --life=<ms>          end after ms in any case (default 300000)
//
// Record line: {"code": dwData, "cb": cbData, "wparam": wParam, "rec_code":
// record code, "text": record text as UTF-8, "units": UTF-16 units before the
// NUL, "last_unit": the last of them, "tail_zero": every unit after the NUL is
// zero, "length": record length}. Records of the wrong size carry only code,
// cb and wparam.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/win_handle.h"

namespace {

constexpr UINT_PTR life_timer = 1;

struct host_record {
    std::int32_t code;
    wchar_t text[512];
    std::int32_t length;
};
static_assert(sizeof(host_record) == 1032);

std::wstring record_path;

std::string utf8(const wchar_t* w, int n)
{
    if (n <= 0)
        return {};
    const int m = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, n, s.data(), m, nullptr, nullptr);
    return s;
}

std::string json_quote(const std::string& s)
{
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            r += buf;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "\"";
}

void append_line(const std::string& line)
{
    const raii::unique_hfile f(CreateFileW(record_path.c_str(), FILE_APPEND_DATA,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void record_copydata(WPARAM wp, const COPYDATASTRUCT* cds)
{
    std::string line = "{\"code\": " + std::to_string(cds->dwData) +
                       ", \"cb\": " + std::to_string(cds->cbData) +
                       ", \"wparam\": " + std::to_string(static_cast<std::uintptr_t>(wp));
    if (cds->cbData == sizeof(host_record) && cds->lpData) {
        const auto* r = static_cast<const host_record*>(cds->lpData);
        int units = 0;
        while (units < 512 && r->text[units])
            ++units;
        bool tail_zero = true;
        for (int i = units; i < 512; ++i)
            tail_zero = tail_zero && r->text[i] == 0;
        line += ", \"rec_code\": " + std::to_string(r->code) +
                ", \"text\": " + json_quote(utf8(r->text, units)) + ", \"units\": " + std::to_string(units) +
                ", \"last_unit\": " + std::to_string(units ? r->text[units - 1] : 0) +
                ", \"tail_zero\": " + (tail_zero ? "true" : "false") +
                ", \"length\": " + std::to_string(r->length);
    }
    append_line(line + "}");
}

LRESULT CALLBACK wnd_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
        case WM_COPYDATA:
            record_copydata(wp, reinterpret_cast<const COPYDATASTRUCT*>(lp));
            return TRUE;
        case WM_TIMER:
            if (wp == life_timer)
                DestroyWindow(wnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(wnd, msg, wp, lp);
    }
}

// Value of "name=" among the space-separated items, "" when absent.
std::wstring arg(const std::wstring& cmd, const std::wstring& name)
{
    const std::wstring key = name + L"=";
    size_t pos = 0;
    while ((pos = cmd.find(key, pos)) != std::wstring::npos) {
        if (pos == 0 || cmd[pos - 1] == L' ' || cmd[pos - 1] == L'"') {
            const size_t start = pos + key.size();
            size_t end = cmd.find_first_of(L" \"", start);
            if (end == std::wstring::npos)
                end = cmd.size();
            return cmd.substr(start, end - start);
        }
        pos += key.size();
    }
    return {};
}

bool write_whole(const std::wstring& path, const std::string& text)
{
    const std::wstring tmp = path + L".tmp";
    bool ok = false;
    {
        const raii::unique_hfile f(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f)
            return false;
        DWORD written = 0;
        ok = WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
             written == text.size();
    }  // closed before the move
    return ok && MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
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

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const std::wstring cmd = GetCommandLineW();
    record_path = arg(cmd, L"--record");
    if (record_path.empty())
        record_path = exe_dir() + L"\\p2144_host.record";
    const std::wstring hwnd_file = arg(cmd, L"--hwnd-file");
    const std::wstring hung = arg(cmd, L"--hung");
    const std::wstring life = arg(cmd, L"--life");

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wnd_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"p2144_host_wnd";
    RegisterClassExW(&wc);
    HWND wnd = CreateWindowExW(0, L"p2144_host_wnd", L"2144 host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                               nullptr, nullptr, instance, nullptr);
    if (!wnd)
        return 1;
    SetTimer(wnd, life_timer, life.empty() ? 300000u : static_cast<UINT>(_wtoi(life.c_str())), nullptr);
    if (!hwnd_file.empty() && !write_whole(hwnd_file, std::to_string(static_cast<unsigned long>(
                                                          reinterpret_cast<std::uintptr_t>(wnd)))))
        return 2;

    if (!hung.empty()) {
        append_line("{\"event\": \"hung\"}");
        Sleep(static_cast<DWORD>(_wtoi(hung.c_str())));
        append_line("{\"event\": \"pumping\"}");
    }

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
