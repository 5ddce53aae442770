#pragma once
// What a shell link (.lnk) holds, read back through the system's own
// IShellLinkW, for tests that check the shortcuts the program writes. The
// calling thread must have initialised COM.

#include <string>

namespace test_support {

struct shortcut_fields {
    std::wstring path, args, dir, icon;
    int icon_index = -1;
};

// The fields of the shortcut file lnk; all empty when it cannot be read.
shortcut_fields read_shortcut(const std::wstring& lnk);

}  // namespace test_support
