#pragma once
// What one installation run changed on the machine, recorded as it happens,
// so that a run that fails half-way can take it back: a folder it created,
// files it created, the config.ini it replaced, the uninstall entry it wrote.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

class install_changes {
public:
    // A folder that did not exist before the run: removed whole.
    void created_folder(const std::wstring& dir);
    // A file that did not exist before the run: deleted.
    void created_file(const std::wstring& path);
    // The content a file had before the run (nullopt: it did not exist); its
    // attributes (read-only, hidden) are read now and put back with it.
    void replaced_file(const std::wstring& path, std::optional<std::string> before);
    // The values a registry key below HKEY_CURRENT_USER had before the run
    // (the key is deleted when it did not exist).
    void replaced_key(const std::wstring& key, const std::vector<std::wstring>& value_names);

    // Takes everything back, latest change first, and forgets it.
    void roll_back();
    bool empty() const;

private:
    struct key_state {
        std::wstring key;
        bool existed = false;
        std::vector<std::pair<std::wstring, std::optional<std::wstring>>> values;
    };

    struct file_state {
        std::wstring path;
        std::optional<std::string> content;
        unsigned long attributes = 0;  // 0: none to put back
    };

    std::vector<std::wstring> folders_;
    std::vector<std::wstring> files_;
    std::vector<file_state> replaced_;
    std::vector<key_state> keys_;
};

// The whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> read_whole_file(const std::wstring& path);

// Replaces the file with content (a read-only or hidden one too); false when
// it could not be written whole.
bool write_whole_file(const std::wstring& path, const std::string& content);

}  // namespace shell
