// Stand-in for the publisher's Netscape-style plugin (dureveririziza.dll): the
// browser entry points write down their calls and give back the chosen NPError
// (STANDIN_NP_RESULT or "<dll>.result"; 0, no error, when neither is set).
// The launcher only copies and registers this file; browsers would load it.

#include "stand_ins/plugins/call_record.h"

namespace {

short np_result()
{
    return static_cast<short>(standin::result_from(L"STANDIN_NP_RESULT", L"result", 0));
}

std::string pointer_field(const void* p)
{
    return std::string("\"arg_null\": ") + (p ? "false" : "true");
}

}  // namespace

extern "C" __declspec(dllexport) short __stdcall NP_GetEntryPoints(void* plugin_funcs)
{
    standin::record("NP_GetEntryPoints", pointer_field(plugin_funcs));
    return np_result();
}

extern "C" __declspec(dllexport) short __stdcall NP_Initialize(void* browser_funcs)
{
    standin::record("NP_Initialize", pointer_field(browser_funcs));
    return np_result();
}

extern "C" __declspec(dllexport) short __stdcall NP_Shutdown()
{
    standin::record("NP_Shutdown", "");
    return np_result();
}

extern "C" __declspec(dllexport) const char* NP_GetMIMEDescription()
{
    standin::record("NP_GetMIMEDescription", "");
    return "application/x-zygameplugin::Game plugin";
}
