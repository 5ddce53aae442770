/*
 * Builds a machine identifier by hashing the CPUID leaf-1 signature and the first Ethernet
 * adapter's address with a fixed salt. It also names the running Windows from the version stored
 * in the process environment block. get_device_id and get_os_name compute their result on the
 * first call into a function-local static, which C++ initializes once even with concurrent
 * callers; later calls return the same string.
 */
#include "foundation/device_info.h"

#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#include <winternl.h>

#include <cpuid.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/md5.h"

namespace utils {

namespace {

// Chosen once; changing it changes every machine's identifier.
constexpr char device_id_salt[] = "5f3c9a1e07b24d68a9e1c3f50d7b2e84";
// Pins the salt at 32 characters plus the terminator, so an edit that changes its length does not
// compile.
static_assert(sizeof(device_id_salt) == 33);

}  // namespace

void get_cpuid(unsigned out[4])
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    out[0] = eax;
    out[1] = ebx;
    out[2] = ecx;
    out[3] = edx;
}

std::string get_cpu_signature()
{
    unsigned regs[4] = {};
    get_cpuid(regs);
    char buf[17];
    // For example, edx 0xBFEBFBFF and eax 0x000906EA give "BFEBFBFF000906EA"; buf holds those 16
    // digits and the terminator.
    std::snprintf(buf, sizeof buf, "%08X%08X", regs[3], regs[0]);
    return buf;
}

std::string get_mac_address()
{
    // The list may grow between the size query and the read: retry a few times.
    ULONG bytes = sizeof(IP_ADAPTER_INFO);
    std::vector<IP_ADAPTER_INFO> list(1);
    DWORD rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        // Rounds bytes up to whole structures: the first pass has room for one, and
        // GetAdaptersInfo answers ERROR_BUFFER_OVERFLOW with the size it needs.
        list.resize((bytes + sizeof(IP_ADAPTER_INFO) - 1) / sizeof(IP_ADAPTER_INFO));
        bytes = static_cast<ULONG>(list.size() * sizeof(IP_ADAPTER_INFO));
        rc = GetAdaptersInfo(list.data(), &bytes);
    }
    if (rc != ERROR_SUCCESS)
        return {};
    for (const IP_ADAPTER_INFO* a = list.data(); a; a = a->Next) {
        if (a->Type != MIB_IF_TYPE_ETHERNET)
            continue;
        std::string mac;
        // Clamped to the array's 8 bytes; the six bytes 00 1A 2B 3C 4D 5E become
        // "00-1A-2B-3C-4D-5E".
        const UINT n =
            a->AddressLength < MAX_ADAPTER_ADDRESS_LENGTH ? a->AddressLength : MAX_ADAPTER_ADDRESS_LENGTH;
        for (UINT i = 0; i < n; ++i) {
            char part[4];
            std::snprintf(part, sizeof part, "%02X", a->Address[i]);
            if (i > 0)
                mac += '-';
            mac += part;
        }
        return mac;
    }
    return {};
}

std::string make_device_id(const std::string& cpu_signature, const std::string& mac)
{
    md5 h;
    h.update(cpu_signature);
    h.update("-");
    // With no Ethernet adapter, mac is empty and the identifier rests on the CPU signature alone.
    h.update(mac);
    h.update(device_id_salt);
    return h.hexdigest();
}

const std::string& get_device_id()
{
    // Cached: an adapter added or removed later does not change the identifier within this
    // process.
    static const std::string id = make_device_id(get_cpu_signature(), get_mac_address());
    return id;
}

int get_os_version(int* minor)
{
    // The PEB holds the running system's version, whatever the executable's
    // manifest makes GetVersionEx report.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // GCC 12 misreads the fs-relative TEB read
#endif
    const auto* peb = reinterpret_cast<const unsigned char*>(NtCurrentTeb()->ProcessEnvironmentBlock);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    constexpr std::size_t major_offset = sizeof(void*) == 4 ? 0xA4 : 0x118;
    ULONG major_version = 0;
    ULONG minor_version = 0;
    // memcpy reads the two adjacent ULONGs without assuming the byte pointer is aligned for ULONG.
    std::memcpy(&major_version, peb + major_offset, sizeof(ULONG));
    std::memcpy(&minor_version, peb + major_offset + sizeof(ULONG), sizeof(ULONG));
    if (minor)
        *minor = static_cast<int>(minor_version);
    return static_cast<int>(major_version);
}

std::string os_name_for(int major, int minor)
{
    if (major == 5 && minor == 0)
        return "Windows2000";
    if (major == 5 && minor == 1)
        return "WindowsXP";
    if (major == 5 && minor == 2)
        return "Windows2003";
    if (major == 6 && minor == 0)
        return "WindowsVista";
    if (major == 6 && minor == 1)
        return "Windows7";
    if (major == 6 && minor == 2)
        return "Windows8";
    if (major == 6 && minor == 3)
        return "Windows8_1";
    // Windows 11 also reports major version 10, so it is named "Windows10"; the minor version is
    // not consulted here.
    if (major == 10)
        return "Windows10";
    return "Windows" + std::to_string(major) + "." + std::to_string(minor);
}

const std::string& get_os_name()
{
    static const std::string name = [] {
        int minor = 0;
        const int major = get_os_version(&minor);
        return os_name_for(major, minor);
    }();
    return name;
}

}  // namespace utils
