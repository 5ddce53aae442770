#include "install/installer.h"

#include <windows.h>

#include <exception>
#include <filesystem>
#include <utility>

#include "foundation/config_keys.h"
#include "foundation/fatal.h"
#include "foundation/ini_parser.h"
#include "foundation/last_error.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/win_utils.h"
#include "install/install_folder.h"
#include "install/install_lock.h"
#include "install/install_registration.h"
#include "install/install_rules.h"
#include "install/shell_install.h"
#include "net/async_http.h"
#include "server_config/svr_cfgs.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

using ini_ptr = std::shared_ptr<ini_parser>;

// The awaited starts are built outside the coroutine: GCC 12 corrupts the
// coroutine frame when an awaiter is built from a lambda inside it.
co::awaiter<ini_ptr> fetch_install_doc(std::vector<std::string> urls)
{
    return co::awaiter<ini_ptr>([urls = std::move(urls)](co::awaiter<ini_ptr>::result_fn resume) {
        async_http::try_get_ini(urls, [resume](const char* err, const ini_ptr& ini, const std::string&) {
            resume(err ? ini_ptr() : ini);
        });
    });
}

// Resumes with the request's error text in UTF-8, "" when all four documents arrived.
co::awaiter<std::string> resume_with_error_text(std::shared_ptr<svr_cfgs> cfgs, std::string project_code,
                                                std::string game_id, std::string platform)
{
    return co::awaiter<std::string>([=](co::awaiter<std::string>::result_fn resume) {
        cfgs->request(project_code, game_id, platform, [resume](const wchar_t* error) {
            resume(error ? str_util::from_wide(error) : std::string());
        });
    });
}

struct game_keys {
    std::string name, game_id, project_code, platform, app_plat_params;

    std::vector<std::pair<std::string, std::string>> items() const
    {
        namespace g = cfg::game;
        return {{g::name, name},
                {g::game_id, game_id},
                {g::project_code, project_code},
                {g::platform, platform},
                {g::app_plat_params, app_plat_params}};
    }
};

// Whether config.ini can hold every value the installation records; "" or why not.
std::string check_config_values(const game_keys& keys, const std::string& install_name)
{
    ini_parser probe;
    for (const auto& [key, value] : keys.items()) {
        if (auto err = set_checked(probe, cfg::game::section, key, value); !err.empty())
            return err;
    }
    return set_checked(probe, cfg::shell_uninstall::section, cfg::shell_uninstall::install_name,
                       install_name);
}

std::string write_game_keys(const std::wstring& install_dir, const game_keys& keys)
{
    std::shared_ptr<ini_parser> ini;
    std::optional<std::string> text;
    if (auto err = load_install_config(install_dir, ini, text); !err.empty())
        return err;
    for (const auto& [key, value] : keys.items()) {
        if (auto err = set_checked(*ini, cfg::game::section, key, value); !err.empty())
            return err;
    }
    std::string err;
    if (!ini->save(fs::path(install_dir) / L"config.ini", &err))
        return log_printf("write config.ini failed: %s", err.c_str());
    return {};
}

struct placement {
    std::string install_name;
    int need_gib = 0;
    game_keys keys;
    bool desktop_link = true;
    bool prompt = true;
};

// The folder choice, the copies and the registration, under the lock of the
// install name: a second installer of the game started at the same time waits
// and then reinstalls into this installation instead of making another. ""
// or the text to show; a failure is taken back before the lock is let go.
std::string place_installation(shell_install& install, const placement& p)
{
    const install_lock lock(p.install_name, install_lock_wait_ms);
    if (lock.busy())
        return install_busy_text;
    // Another program's uninstall entry of that name is never taken over; checked
    // before the folder choice, so that nothing is written.
    if (auto err = foreign_entry_refusal(p.install_name); !err.empty())
        return err;
    install.set_install_name(p.install_name);
    std::string dir_error;
    const std::wstring install_dir = install.choose_install_dir(p.need_gib, dir_error);
    if (!dir_error.empty())
        return dir_error;

    log_init(fs::path(install_dir) / L"log" / L"install-shell.log");
    log_printf("install_dir:%s", str_util::from_wide(install_dir).c_str());
    install.set_shortcut_name(str_util::to_wide(p.keys.platform));
    install.set_display_name(str_util::to_wide(p.keys.name));
    try {
        std::string err = install.register_install(L"", p.desktop_link, p.prompt);
        if (err.empty())
            err = write_game_keys(install_dir, p.keys);
        if (!err.empty()) {
            log_printf("install failed: %s", err.c_str());
            install.undo_install();
        }
        return err;
    } catch (...) {
        install.undo_install();
        throw;
    }
}

// Nothing half-done: what this run registered goes before the message shows.
void fail_install(shell_install& install, const std::string& error)
{
    log_printf("install failed: %s", error.c_str());
    install.undo_install();
    show_fatal_and_quit(error);
}

}  // namespace

std::vector<std::string> install_doc_urls(const std::vector<std::string>& cfg_urls,
                                          const std::string& app_name)
{
    std::vector<std::string> urls;
    for (const auto& base : cfg_urls)
        urls.push_back(base + "/shell/apps/" + app_name + ".ini?v=" + str_util::now_ms_string());
    return urls;
}

co::async install_ruzevod(std::shared_ptr<shell_install> install, std::string app_name, std::string platform,
                          std::vector<std::string> plat_params, std::string token, std::string cmd_line)
{
    // An exception must not end the coroutine silently: the process would
    // stay, without a window, for ever.
    try {
        namespace si = cfg::shell_install;
        auto doc_ready = fetch_install_doc(install_doc_urls(svr_cfgs::default_cfg_urls(), app_name));
        const ini_ptr doc = co_await doc_ready;
        if (!doc) {
            show_fatal_and_quit(app_config_failed_text);
            co_return;
        }
        game_keys keys;
        keys.project_code = doc->get(si::section, si::project_code, "");
        keys.game_id = doc->get(si::section, si::game_id, "");
        if (keys.project_code.empty() || keys.game_id.empty()) {
            show_fatal_and_quit(std::string(app_config_failed_text) +
                                " [shell-install] project_code or game_id is empty");
            co_return;
        }

        auto cfgs = std::make_shared<svr_cfgs>();
        auto cfgs_ready = resume_with_error_text(cfgs, keys.project_code, keys.game_id, platform);
        const std::string cfgs_error = co_await cfgs_ready;
        if (!cfgs_error.empty()) {
            show_fatal_and_quit(cfgs_error);
            co_return;
        }

        const std::string install_name = cfgs->get(si::section, si::install_path, "");
        const int need_gib = parse_need_gib(cfgs->get(si::section, si::install_need_space, ""));
        keys.name = cfgs->get(cfg::game::section, cfg::game::name, "");
        keys.platform = platform;
        keys.app_plat_params = join_plat_params(plat_params);
        const bool prompt = cfgs->get(si::section, si::uninstall_prompt, "true") == "true";

        // Refused before anything is written: an unusable folder name, or a
        // value config.ini cannot hold (every later start would fail on it).
        if (auto why = check_install_name(str_util::to_wide(install_name)); !why.empty()) {
            show_fatal_and_quit("get game config failed! install_path \"" + install_name +
                                "\" is not usable: " + why);
            co_return;
        }
        if (auto err = check_config_values(keys, install_name); !err.empty()) {
            show_fatal_and_quit(err);
            co_return;
        }
        const placement place{install_name, need_gib, keys, wants_desktop_link(cmd_line), prompt};
        if (auto err = place_installation(*install, place); !err.empty()) {
            show_fatal_and_quit(err);
            co_return;
        }
        const std::wstring& install_dir = install->install_dir;

        const std::string launch = launch_cmd(token, cmd_line);
        log_printf("launch_cmd:%s", launch.c_str());
        const std::wstring exe = (fs::path(install_dir) / cfg::names::launcher_exe).wstring();
        if (!utils::create_process(installed_launcher_cmd_line(exe, str_util::to_wide(launch)), SW_SHOW,
                                   nullptr, exe)) {
            const utils::last_error err;
            log_printf("start %s failed, lasterror:%lu", str_util::from_wide(exe).c_str(), err.code());
            MessageBoxW(nullptr, cfgs->text("启动游戏失败！").c_str(), cfgs->text("错误提示！").c_str(),
                        MB_OK);
        }
        PostQuitMessage(0);
    } catch (const std::exception& e) {
        try {
            fail_install(*install, std::string("install failed: ") + e.what());
        } catch (...) {
            log_caught("install failure report");
            PostQuitMessage(0);
        }
    } catch (...) {
        log_caught("install");
        try {
            fail_install(*install, "install failed");
        } catch (...) {
            log_caught("install failure report");
            PostQuitMessage(0);
        }
    }
}

}  // namespace shell
