#pragma once
// Where the game package goes and what the launch step hands the game: the
// folders, the command-pipe key and the game command. No I/O here; the clock
// comes in as text.

#include <filesystem>
#include <string>

namespace shell {

// 32 lowercase hex digits: MD5 of "vorizedev-<platform>-<now_ms>".
std::string make_cmd_pipe_key(const std::string& platform, const std::string& now_ms);

// game_url + "&cmd_pipe_key=" + key + qos_info, as UTF-16.
std::wstring build_game_cmd(const std::string& game_url, const std::string& key, const std::string& qos_info);

// exe_dir\res\<pkg_path>, or exe_dir\res itself for an empty pkg_path. For a
// client game pkg_path names the game's executable inside res (a folder is
// refused when the game is started). The server's pkg_path may only name
// something inside res: a rooted path or one that climbs out with ".." gives
// res itself.
std::filesystem::path game_pkg_dir(const std::filesystem::path& exe_dir, const std::string& pkg_path);

// exe_dir\tmp\game.pkg.downloading
std::filesystem::path game_pkg_tmp_file(const std::filesystem::path& exe_dir);

// exe_dir\res, where the game package is unpacked.
std::filesystem::path game_res_dir(const std::filesystem::path& exe_dir);

}  // namespace shell
