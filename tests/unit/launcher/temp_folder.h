/*
 * Gives each test its own empty folder and deletes it with everything inside when the object is
 * destroyed. The folder name joins the process id with a per-process counter, so separate
 * processes and successive objects get different names.
 */
#pragma once
// A fresh folder under the temporary folder, removed with the object.

#include <windows.h>

#include <filesystem>
#include <string>

namespace launcher_test {

class temp_folder {
public:
    temp_folder()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        static int counter = 0;
        path_ = std::filesystem::path(base) / (L"launcher_tests_" + std::to_wstring(GetCurrentProcessId()) +
                                               L"_" + std::to_wstring(++counter));
        std::filesystem::create_directories(path_);
    }
    ~temp_folder()
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is disabled so only one object can ever remove the folder.
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace launcher_test
