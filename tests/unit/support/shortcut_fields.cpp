/*
 * Loads the .lnk through the shell link object and its IPersistFile. It then copies the path,
 * arguments, working folder and icon location into the result. Any failure before or during the
 * load returns the default fields.
 */
#include "tests/unit/support/shortcut_fields.h"

#include <windows.h>

#include <shlobj.h>

#include "foundation/win_handle.h"

namespace test_support {

shortcut_fields read_shortcut(const std::wstring& lnk)
{
    shortcut_fields f;
    raii::com_ptr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put_void())))
        return f;
    raii::com_ptr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) ||
        FAILED(file->Load(lnk.c_str(), STGM_READ)))
        return f;
    wchar_t buf[MAX_PATH] = {};
    // SLGP_RAWPATH returns the stored path without expanding environment variables.
    link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH);
    f.path = buf;
    // The buffer is cleared before each getter, so a getter that writes nothing gives an empty
    // field rather than the previous one.
    buf[0] = 0;
    link->GetArguments(buf, MAX_PATH);
    f.args = buf;
    buf[0] = 0;
    link->GetWorkingDirectory(buf, MAX_PATH);
    f.dir = buf;
    buf[0] = 0;
    link->GetIconLocation(buf, MAX_PATH, &f.icon_index);
    f.icon = buf;
    return f;
}

}  // namespace test_support
