// Reads a shell link back for end-to-end tests: lnkinfo <file.lnk> prints one
// JSON line {"target", "args", "workdir", "icon"} read through IShellLinkW.

#include "tools/tool_io.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include "foundation/win_handle.h"

using tool_io::quote;
using tool_io::utf8;

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        tool_io::err("usage: lnkinfo <file.lnk>");
        return 2;
    }
    // Exit codes: 2 usage, 3 COM start failed, 4 link unreadable, 0 printed.
    if (FAILED(CoInitialize(nullptr)))
        return 3;
    int code = 4;
    {
        raii::com_ptr<IShellLinkW> link;
        raii::com_ptr<IPersistFile> file;
        // The chain stops at the first failing call.
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       link.put_void())) &&
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put_void())) &&
            SUCCEEDED(file->Load(argv[1], STGM_READ))) {
            wchar_t target[MAX_PATH] = {}, args[4096] = {}, dir[MAX_PATH] = {}, icon[MAX_PATH] = {};
            int icon_index = 0;
            // SLGP_RAWPATH returns the path as stored, without expanding environment variables.
            link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
            link->GetArguments(args, 4096);
            link->GetWorkingDirectory(dir, MAX_PATH);
            // Only the icon path is printed; icon_index is read but not output.
            link->GetIconLocation(icon, MAX_PATH, &icon_index);
            tool_io::out("{\"target\": " + quote(utf8(target)) + ", \"args\": " + quote(utf8(args)) +
                         ", \"workdir\": " + quote(utf8(dir)) + ", \"icon\": " + quote(utf8(icon)) + "}");
            code = 0;
        } else {
            tool_io::err("cannot read the shell link");
        }
    }
    CoUninitialize();
    return code;
}
