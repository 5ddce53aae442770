/*
 * Gives the tools three building blocks: wide-to-UTF-8 conversion, whole-line writes to the
 * standard output or error handle, and JSON quoting of UTF-8 text.
 */
#pragma once
// Output helpers shared by the test tools: UTF-8 lines on stdout.

#include <windows.h>

#include <string>

namespace tool_io {

// A first conversion call only sizes the result and a second one fills it. When conversion fails
// the size is 0 and the result is empty.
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

inline void out(const std::string& s)
{
    DWORD written = 0;
    // The newline is joined to the text first, so the text and its line end go out in a single
    // WriteFile call.
    const std::string line = s + "\n";
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
}

inline void err(const std::string& s)
{
    DWORD written = 0;
    const std::string line = s + "\n";
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
}

// JSON string literal of UTF-8 text.
inline std::string quote(const std::string& s)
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
                    wsprintfA(buf, "\\u%04x", c);
                    r += buf;
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r + "\"";
}

}  // namespace tool_io
