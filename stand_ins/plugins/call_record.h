#pragma once
// What both plugin stand-ins share: where they write down the calls they get
// and which result they give back.
//
// Each call appends one JSON line to the file named by STANDIN_PLUGIN_LOG, or
// else to "<dll>.calls.jsonl" beside the DLL. The result comes from the
// environment variable named by the caller, else from the first line of
// "<dll>.<suffix>" beside the DLL, else the default.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/win_handle.h"

namespace standin {

inline HMODULE this_module()
{
    static const char marker = 0;  // any address inside this DLL
    HMODULE m = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&marker), &m);
    return m;
}

inline std::wstring module_path()
{
    wchar_t buf[MAX_PATH * 2] = {};
    const DWORD n = GetModuleFileNameW(this_module(), buf, MAX_PATH * 2);
    return std::wstring(buf, n);
}

inline std::wstring env(const wchar_t* name)
{
    wchar_t buf[MAX_PATH * 2] = {};
    const DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH * 2);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(buf, n) : std::wstring();
}

inline std::string utf8(const std::wstring& w)
{
    if (w.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// A JSON string literal of UTF-8 text.
inline std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Appends `fields` (already "key": value pairs) as one JSON object line.
inline void record(const char* function, const std::string& fields)
{
    const std::wstring self = module_path();
    std::wstring log = env(L"STANDIN_PLUGIN_LOG");
    if (log.empty())
        log = self + L".calls.jsonl";
    const std::string name = utf8(self.substr(self.find_last_of(L"\\/") + 1));
    const std::string line = "{\"dll\": " + quoted(name) + ", \"function\": " + quoted(function) +
                             ", \"path\": " + quoted(utf8(self)) + (fields.empty() ? "" : ", ") + fields +
                             "}\n";
    // Appends are whole lines even with two processes writing.
    const raii::unique_hfile f(CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f)
        return;
    DWORD written = 0;
    WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// A number as strtol reads it with base 0 ("0x80004005" or "-2147467259").
inline long result_from(const wchar_t* env_name, const wchar_t* file_suffix, long def)
{
    std::wstring text = env(env_name);
    if (text.empty()) {
        const std::wstring file = module_path() + L"." + file_suffix;
        const raii::unique_hfile f(
            CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (f) {
            char buf[64] = {};
            DWORD got = 0;
            ReadFile(f.get(), buf, sizeof buf - 1, &got, nullptr);
            for (DWORD i = 0; i < got && buf[i] != '\r' && buf[i] != '\n'; ++i)
                text += static_cast<wchar_t>(static_cast<unsigned char>(buf[i]));
        }
    }
    if (text.empty())
        return def;
    // strtoul first so that 0x80004005 keeps its bits instead of saturating.
    const wchar_t* p = text.c_str();
    return p[0] == L'-' ? std::wcstol(p, nullptr, 0) : static_cast<long>(std::wcstoul(p, nullptr, 0));
}

}  // namespace standin
