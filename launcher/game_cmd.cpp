/*
 * Builds the paths and texts the loader's package and launch steps need. The pipe key is derived
 * from the platform and a clock text. game_pkg_dir keeps a server-supplied path inside res.
 */
#include "launcher/game_cmd.h"

#include "foundation/md5.h"
#include "foundation/str_util.h"

namespace shell {

std::string make_cmd_pipe_key(const std::string& platform, const std::string& now_ms)
{
    utils::md5 digest;
    // Equal platform and now_ms give equal keys; launch_game passes a fresh millisecond text on
    // each launch.
    digest.update("vorizedev-" + platform + "-" + now_ms);
    return digest.hexdigest();
}

std::wstring build_game_cmd(const std::string& game_url, const std::string& key, const std::string& qos_info)
{
    return str_util::to_wide(game_url + "&cmd_pipe_key=" + key + qos_info);
}

std::filesystem::path game_pkg_dir(const std::filesystem::path& exe_dir, const std::string& pkg_path)
{
    const std::filesystem::path res = exe_dir / L"res";
    if (pkg_path.empty())
        return res;
    const std::filesystem::path rel = std::filesystem::path(str_util::to_wide(pkg_path)).lexically_normal();
    // lexically_normal folds inner "..", so "a/../../x" becomes "../x" and fails the first-element
    // test.
    if (rel.has_root_name() || rel.has_root_directory() || rel.empty() || *rel.begin() == L"..")
        return res;
    // "a/.." and "./" normalize to ".", which would name res anyway.
    if (rel == L".")
        return res;
    return res / rel;
}

std::filesystem::path game_pkg_tmp_file(const std::filesystem::path& exe_dir)
{
    return exe_dir / L"tmp" / L"game.pkg.downloading";
}

std::filesystem::path game_res_dir(const std::filesystem::path& exe_dir)
{
    return exe_dir / L"res";
}

}  // namespace shell
