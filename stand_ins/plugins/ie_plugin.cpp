// Stand-in for the publisher's Internet Explorer plugin (RiVeveRadudiRU.dll):
// DllInstall writes down how it was called and gives back the chosen result.
//
// Result of an install call: STANDIN_PLUGIN_RESULT or "<dll>.result";
// of a removal call: STANDIN_PLUGIN_UNINSTALL_RESULT or "<dll>.uninstall_result";
// S_OK when neither is set.

#include "stand_ins/plugins/call_record.h"

extern "C" __declspec(dllexport) HRESULT __stdcall DllInstall(BOOL install, PCWSTR cmd_line)
{
    const std::string cmd = cmd_line ? standin::quoted(standin::utf8(cmd_line)) : "null";
    standin::record("DllInstall",
                    "\"install\": " + std::string(install ? "true" : "false") + ", \"cmd_line\": " + cmd);
    return install ? standin::result_from(L"STANDIN_PLUGIN_RESULT", L"result", S_OK)
                   : standin::result_from(L"STANDIN_PLUGIN_UNINSTALL_RESULT", L"uninstall_result", S_OK);
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer()
{
    standin::record("DllRegisterServer", "");
    return standin::result_from(L"STANDIN_PLUGIN_RESULT", L"result", S_OK);
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer()
{
    standin::record("DllUnregisterServer", "");
    return standin::result_from(L"STANDIN_PLUGIN_UNINSTALL_RESULT", L"uninstall_result", S_OK);
}
