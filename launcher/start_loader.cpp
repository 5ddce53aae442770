/*
 * Brings a launcher run from its start up to a running loader. Server settings are fetched when
 * none are given, the host connector is set up and its token parameters read, then config.ini is
 * loaded, changed skin files are downloaded and swapped in, the window icons are set, the game's
 * keys are saved, and the loader is created and started. Each asynchronous step is wrapped as a
 * co::awaiter and awaited in order. A failed settings fetch or skin refresh ends the run with a
 * message and a quit, while a token error is only logged.
 */
#include "launcher/start_loader.h"

#include <system_error>
#include <utility>
#include <vector>

#include "connectors/ihost_connector.h"
#include "foundation/config_keys.h"
#include "foundation/file_ops.h"
#include "foundation/ini_parser.h"
#include "foundation/last_error.h"
#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/win_handle.h"
#include "foundation/win_utils.h"
#include "launcher/app.h"
#include "launcher/skin_jobs.h"
#include "net/co_http.h"
#include "server_config/svr_cfgs.h"
#include "shell/loader_ui.h"

namespace shell {

namespace {

void remove_files(const std::vector<std::filesystem::path>& files)
{
    for (const auto& f : files)
        utils::remove(f);
}

// Moves every downloaded file over its live one; "" or the first failure.
std::string replace_skin_files(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& moves)
{
    // Moves run in plan order and stop at the first failure, so files moved before it stay
    // replaced while later ones keep their old content. MOVEFILE_COPY_ALLOWED lets a move cross
    // volumes by copying.
    for (const auto& [from, to] : moves) {
        utils::create_directories(to.parent_path());
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
            const utils::last_error err;
            // The value log_printf returns is the error text handed back to the caller.
            return log_printf("replace skin file %s failed, lasterror:%lu", str_util::utf8(to).c_str(),
                              err.code());
        }
    }
    return {};
}

std::string last_version_part(const std::wstring& version)
{
    const auto dot = version.rfind(L'.');
    return str_util::from_wide(dot == std::wstring::npos ? version : version.substr(dot + 1));
}

// The awaited starts, made outside the co_await expression: GCC 12 corrupts
// the coroutine frame when an awaiter is built from a lambda inside it.
co::awaiter<std::string> request_svr_cfgs(std::shared_ptr<svr_cfgs> cfgs,
                                          std::shared_ptr<ihost_connector> connector,
                                          std::string project_code, std::string game_id)
{
    return co::awaiter<std::string>(
        [cfgs, connector, project_code, game_id](co::awaiter<std::string>::result_fn resume) {
            // resume receives "" on success or the converted wide error text, and that becomes the
            // co_await result.
            cfgs->request(project_code, game_id, connector->platform(), [resume](const wchar_t* error) {
                resume(error ? str_util::from_wide(error) : std::string());
            });
        });
}

co::awaiter<std::string> get_token_params(std::shared_ptr<ihost_connector> connector)
{
    return co::awaiter<std::string>([connector](co::awaiter<std::string>::result_fn resume) {
        // The connector's error text is passed on unchanged, and the caller treats "" as success.
        connector->get_params_from_token([resume](const std::string& error) { resume(error); });
    });
}

}  // namespace

bool set_window_icon(HINSTANCE instance, HWND wnd, const std::filesystem::path& file, WPARAM which)
{
    // What the application window shows: each is freed once a later one replaces it.
    static raii::unique_hicon big, small;
    // LoadImageW with a size of 0,0 and LR_LOADFROMFILE loads the icon at its own size. A file
    // that does not load returns false and leaves the shown icon as it is.
    raii::unique_hicon icon(
        static_cast<HICON>(LoadImageW(instance, file.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE)));
    if (!icon)
        return false;
    SendMessageW(wnd, WM_SETICON, which, reinterpret_cast<LPARAM>(icon.get()));
    (which == ICON_BIG ? big : small) = std::move(icon);
    return true;
}

std::shared_ptr<ini_parser> read_local_config(const std::filesystem::path& file, bool& writable)
{
    // A missing config.ini starts empty and may be written. One that exists but fails to parse is
    // kept as read and marked not writable, so the save below cannot overwrite it with a partial
    // view.
    if (!utils::path_exists(file)) {
        writable = true;
        return ini_parser::from_text("");
    }
    auto cfg = ini_parser::from_file(file);
    writable = cfg->error.empty();
    if (!writable)
        log_printf("config.ini does not load and is left as it is: %s", cfg->error.c_str());
    return cfg;
}

// cfgs may be null, and is then fetched here. keep_running keeps the window title and adds the web
// loader UI, and record_shell_ver stores the running module's version.
co::async start_loader(HINSTANCE instance, std::shared_ptr<ihost_connector> connector,
                       std::shared_ptr<svr_cfgs> cfgs, std::filesystem::path exe_dir,
                       std::string project_code, std::string game_id, std::shared_ptr<loader>& out,
                       std::wstring cmd_line, std::wstring exe_name, HWND wnd, bool keep_running,
                       bool record_shell_ver, std::function<void(load_status)> on_status)
{
    try {
        log_init(exe_dir / L"log" / L"shell.log");

        if (!cfgs) {
            cfgs = std::make_shared<svr_cfgs>();
            auto cfgs_ready = request_svr_cfgs(cfgs, connector, project_code, game_id);
            const std::string err = co_await cfgs_ready;
            if (!err.empty()) {
                show_fatal_and_quit(err);
                co_return;
            }
        }

        const std::string name = cfgs->get(cfg::game::section, cfg::game::name, "");
        if (!keep_running)
            SetWindowTextW(wnd, str_util::to_wide(name).c_str());

        connector->set_parent_wnd(wnd);
        // game_id is read as atoi would read it, so an id without leading digits becomes 0.
        connector->set_game_id(launcher::parse_version(game_id));
        connector->set_svr_cfgs(cfgs);

        auto token_ready = get_token_params(connector);
        const std::string token_err = co_await token_ready;
        if (!token_err.empty())
            log_printf("get_params_from_token error: %s", token_err.c_str());

        const std::filesystem::path config_file = exe_dir / L"config.ini";
        bool config_writable = true;
        auto local_cfg = read_local_config(config_file, config_writable);

        // Keys change only in memory here and reach disk at the save below, which a failed refresh
        // never reaches.
        const auto plan = launcher::plan_skin_refresh(
            [&](const std::string& key) { return local_cfg->get(cfg::shell_skin::section, key, ""); },
            [&](const std::string& key) { return cfgs->get(cfg::shell_skin::section, key, ""); });
        for (const auto& [key, value] : plan.keys)
            local_cfg->set(cfg::shell_skin::section, key, value);

        const std::filesystem::path skin_dir = exe_dir / cfg::names::skin_dir;
        if (!plan.jobs.empty()) {
            // Into tmp first: the live skin changes only when every file arrived.
            const std::filesystem::path tmp_dir = exe_dir / L"tmp" / L"skin";
            std::vector<std::pair<std::string, std::filesystem::path>> items;
            std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;
            std::vector<std::filesystem::path> tmp_files;
            // Each job lands in tmp/skin under its final name, pairing every temporary file
            // one-to-one with its live skin file.
            for (const auto& job : plan.jobs) {
                const std::filesystem::path tmp = tmp_dir / str_util::to_wide(job.file);
                items.emplace_back(job.url, tmp);
                moves.emplace_back(tmp, skin_dir / str_util::to_wide(job.file));
                tmp_files.push_back(tmp);
            }
            auto downloaded = co::http::downloads(items, {});
            std::string err = co_await downloaded;
            // Files are moved only when every download succeeded.
            if (err.empty())
                err = replace_skin_files(moves);
            // Temporary files are removed whether the refresh succeeded or not.
            remove_files(tmp_files);
            // A failed refresh ends the run; if a move failed midway, the live skin may already be
            // partly replaced.
            if (!err.empty()) {
                MessageBoxW(nullptr, str_util::to_wide(err).c_str(), L"error", MB_OK);
                PostQuitMessage(0);
                co_return;
            }
        }

        // Without a module instance, the icons are not set.
        if (instance) {
            set_window_icon(instance, wnd, skin_dir / cfg::names::icon_ico, ICON_BIG);
            set_window_icon(instance, wnd, skin_dir / cfg::names::small_icon_ico, ICON_SMALL);
        }

        local_cfg->set(cfg::game::section, cfg::game::name, name);
        local_cfg->set(cfg::game::section, cfg::game::platform, connector->platform());
        local_cfg->set(cfg::game::section, cfg::game::game_id, game_id);
        local_cfg->set(cfg::game::section, cfg::game::project_code, project_code);
        if (record_shell_ver)
            local_cfg->set(cfg::shell::section, cfg::shell::shell_ver,
                           last_version_part(utils::get_file_version(utils::get_module_path())));
        // A config.ini that failed to parse is never saved over.
        if (config_writable) {
            std::string err;
            if (!local_cfg->save(config_file, &err))
                log_printf("save config.ini failed: %s", err.c_str());
        }

        std::shared_ptr<loader_ui> ui;
        // Only keep_running runs get a loader_ui, drawn from the web loader skin files over opaque
        // black.
        if (keep_running)
            ui = std::make_shared<loader_ui>(
                wnd, skin_dir / cfg::names::web_loader_ui_json, skin_dir / cfg::names::web_loader_ui_sprites,
                cfgs->get(cfg::shell_skin::section, cfg::shell_skin::web_loader_ui_name, ""),
                Gdiplus::Color(0xFF000000));

        auto l = std::make_shared<loader>(wnd, exe_dir, cmd_line, connector, str_util::from_wide(exe_name),
                                          cfgs, keep_running, ui, std::move(on_status));
        // out already holds the loader while start runs.
        out = l;
        l->start();
        // Marks the whole client area for repaint without erasing its background.
        InvalidateRect(wnd, nullptr, FALSE);
    } catch (const std::exception& e) {
        // Nothing may escape the coroutine unseen.
        log_printf("start_loader failed: %s", e.what());
    }
}

}  // namespace shell
