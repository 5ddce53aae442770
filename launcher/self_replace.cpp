#include "launcher/self_replace.h"

#include <windows.h>

#include <system_error>
#include <vector>

#include "foundation/str_util.h"
#include "launcher/skin_jobs.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

fs::path from_utf8(const std::string& name)
{
    return fs::path(str_util::to_wide(name));
}

std::string utf8(const fs::path& p)
{
    return str_util::from_wide(p.wstring());
}

bool move_replacing(const fs::path& from, const fs::path& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

std::string win_error(const char* what, const fs::path& p)
{
    return std::string(what) + " " + utf8(p) + " failed, error " + std::to_string(GetLastError());
}

}  // namespace

fs::path self_pkg_staging_dir(const fs::path& exe_dir)
{
    return exe_dir / L"tmp" / L"wd.pkg.staging";
}

std::string shell_ver_of_file_version(const std::string& file_version)
{
    const auto dot = file_version.rfind('.');
    return dot == std::string::npos ? file_version : file_version.substr(dot + 1);
}

std::string check_staged_build(const fs::path& staging, const std::string& shell_name,
                               const std::string& file_version, const std::string& server_ver)
{
    std::error_code ec;
    if (shell_name.empty() || !fs::is_regular_file(staging / from_utf8(shell_name), ec))
        return "the package holds no " + shell_name;
    const std::string staged_ver = shell_ver_of_file_version(file_version);
    if (launcher::parse_version(staged_ver) < launcher::parse_version(server_ver))
        return "the package's " + shell_name + " is version " + file_version + ", older than " + server_ver;
    return {};
}

std::string swap_in_staged_build(const fs::path& exe_dir, const std::string& exe_name,
                                 const std::string& shell_name, const fs::path& staging)
{
    const fs::path exe = exe_dir / from_utf8(exe_name);
    const fs::path last = exe_dir / from_utf8(exe_name + ".last");
    const fs::path staged_exe = staging / from_utf8(shell_name);

    // Everything staged except the executable, collected before anything moves.
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path() != staged_exe)
            files.push_back(fs::relative(it->path(), staging, ec));
        if (ec)
            break;
    }
    if (ec)
        return "reading " + utf8(staging) + " failed: " + ec.message();

    DeleteFileW(last.c_str());
    // Without the old build set aside there is nothing to come back to.
    if (!move_replacing(exe, last))
        return win_error("moving aside", exe);

    std::string err;
    for (const auto& rel : files) {
        // The package's own copy under the running name gives way to the new build.
        if (rel == fs::path(from_utf8(exe_name)))
            continue;
        const fs::path target = exe_dir / rel;
        fs::create_directories(target.parent_path(), ec);
        if (!move_replacing(staging / rel, target)) {
            err = win_error("replacing", target);
            break;
        }
    }
    if (err.empty() && !move_replacing(staged_exe, exe))
        err = win_error("replacing", exe);
    if (!err.empty() && !move_replacing(last, exe))
        err += "; " + win_error("restoring", exe);
    return err;
}

bool restore_previous_build(const fs::path& exe_dir, const std::string& exe_name)
{
    return move_replacing(exe_dir / from_utf8(exe_name + ".last"), exe_dir / from_utf8(exe_name));
}

}  // namespace shell
