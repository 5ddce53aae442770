// A library the store bridge stand-in depends on, as the real bridge depends
// on its store's runtime: it is found only in the bridge's own folder.

#define BRIDGE_RUNTIME_CALL __cdecl

extern "C" int BRIDGE_RUNTIME_CALL bridge_runtime_version()
{
    return 7;
}
