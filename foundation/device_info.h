#pragma once
// Identity of the machine and of the Windows it runs.

#include <string>

namespace utils {

// CPUID leaf 1 (sub-leaf 0): eax, ebx, ecx, edx.
void get_cpuid(unsigned out[4]);

// The processor signature: CPUID leaf 1's edx then eax, each "%08X".
std::string get_cpu_signature();

// The first Ethernet adapter's address as "AA-BB-CC-DD-EE-FF"; "" when there is none.
std::string get_mac_address();

// The identifier for given parts: lowercase hex MD5 of cpu_signature, "-",
// mac and a fixed salt. Pure; get_device_id feeds it this machine's parts.
std::string make_device_id(const std::string& cpu_signature, const std::string& mac);

// 32 lowercase hex digits identifying this machine; computed once per process.
const std::string& get_device_id();

// Windows' major version as the process environment block records it; the
// minor version is stored through minor when it is not null.
int get_os_version(int* minor = nullptr);

// The short name for a Windows version ("Windows7", "Windows10", "Windows6.4").
std::string os_name_for(int major, int minor);

// os_name_for this system's version; computed once per process.
const std::string& get_os_name();

}  // namespace utils
