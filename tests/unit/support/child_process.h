#pragma once
// Helpers for tests that run a stand-in program beside the test executable:
// the started process (ended with the test), and reading the JSON-lines
// records the stand-ins write.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json11.h"
#include "foundation/win_handle.h"
#include "tests/unit/support/temp_folder.h"

namespace test_support {

inline std::filesystem::path exe_dir()
{
    wchar_t buf[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
    return std::filesystem::path(std::wstring(buf, n)).parent_path();
}

// A process this test started; ended by its own handle when the test is over.
class child_process {
public:
    child_process(const std::filesystem::path& exe, const std::wstring& args)
    {
        std::wstring line = L"\"" + exe.wstring() + L"\" " + args;
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            process_.reset(pi.hProcess);
            const raii::unique_handle thread(pi.hThread);  // not needed
        }
    }
    ~child_process()
    {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.get(), 99);
            WaitForSingleObject(process_.get(), 10000);
        }
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    explicit operator bool() const { return static_cast<bool>(process_); }
    HANDLE handle() const { return process_.get(); }
    // The exit code, or -1 when it did not end within timeout_ms.
    long wait(DWORD timeout_ms) const
    {
        if (!process_ || WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        return static_cast<long>(code);
    }

private:
    raii::unique_handle process_;
};

// Polls pred every 20 ms for at most timeout_ms.
inline bool wait_for(const std::function<bool()>& pred, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::vector<json11::Json> json_lines(const std::filesystem::path& path)
{
    std::vector<json11::Json> out;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::string err;
        json11::Json j = json11::Json::parse(line, err);
        if (err.empty())
            out.push_back(j);
    }
    return out;
}

// Removes a WM_QUIT waiting in this thread's queue; true when there was one.
inline bool take_quit_message()
{
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

}  // namespace test_support
