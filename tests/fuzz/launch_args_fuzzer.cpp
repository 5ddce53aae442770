// The executable's own file name and command line, as users and platforms
// give them: the role, the installer's name parts, the plain launcher's
// parameters, versions; and the install record's values read back from the
// registry.

#include "install/install_rules.h"
#include "install/uninstall_rules.h"
#include "launcher/dispatch.h"
#include "launcher/skin_jobs.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // s104 and s105 take at most 16 bytes each, then text takes at most 512. The rest becomes wide
    // text in byte pairs, lone surrogates included.
    const std::string s104 = in.ConsumeRandomLengthString(16);
    const std::string s105 = in.ConsumeRandomLengthString(16);
    const std::string text = in.ConsumeRandomLengthString(512);
    const std::wstring wide = fuzz::utf16_units(in.ConsumeRemainingBytesAsString());

    (void)launcher::choose_mode(wide, wide);
    const launcher::installer_name name = launcher::parse_installer_name(wide, s104, s105);
    // A name that fails to parse must leave its parts empty, so callers never read half-parsed
    // values.
    if (!name.valid)
        fuzz::check(name.app_name.empty() && name.platform.empty(), "an invalid name carries no parts");
    const launcher::plain_cmd cmd = launcher::parse_plain_cmd(text);
    (void)shell::launch_cmd(cmd.token, cmd.org_cmd);
    (void)launcher::choose_connector(text);

    (void)shell::check_install_name(wide);
    (void)shell::exe_path_from_display_icon(wide);
    (void)shell::unquote(wide);
    (void)shell::trim_trailing_separators(wide);
    (void)shell::is_same_or_inside(wide, wide.substr(0, wide.size() / 2));
    (void)shell::is_install_folder_name(wide, wide.substr(wide.size() / 2));
    // Entries that removable_entries declines are collected in `refused`. Only the accepted ones
    // are checked for path separators and drive colons.
    std::vector<std::string> refused;
    for (const auto& entry : shell::removable_entries(text, &refused))
        fuzz::check(entry.find_first_of("/\\:") == std::string::npos,
                    "a removable entry names no other folder");
    (void)shell::parse_need_gib(text);
    (void)launcher::parse_version(text);
    (void)shell::wants_desktop_link(text);
    return 0;
}
