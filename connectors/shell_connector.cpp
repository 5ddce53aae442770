/*
 * Implements the plain connector. Platform parameters come from the constructor's JSON and, later,
 * from the token service reply. build_game_url and get_main_page_url turn them into addresses, and
 * launch_game hands the window to the launcher hook. set_svr_cfgs should come before
 * get_params_from_token and the URL builders, since they read the base URL, game type and shell
 * keys from it and fall back to empty strings without it.
 */
#include "connectors/shell_connector.h"

#include <cstdint>

#include "connectors/login_token.h"
#include "foundation/config_keys.h"
#include "foundation/log.h"
#include "net/async_http.h"
#include "server_config/svr_cfgs.h"

shell_connector::shell_connector(game_url_fn game_url_override, launcher_fn launcher,
                                 const std::string& platform, const std::string& token,
                                 const std::string& plat_params_json)
    : http_get([](const std::string& url, std::function<void(const char*, const char*, int)> done) {
          // This is the default. http_get is public, so it can be replaced before the token
          // request.
          async_http::http_get(url, std::move(done));
      }),
      launcher_(std::move(launcher)),
      game_url_override_(std::move(game_url_override)),
      platform_(platform),
      token_(token)
{
    if (!plat_params_json.empty()) {
        std::string err;
        // An empty string leaves plat_params_ as a default Json.
        plat_params_ = json11::Json::parse(plat_params_json, err);
    }
}

void shell_connector::set_game_id(int id)
{
    game_id_ = id;
}

void shell_connector::set_parent_wnd(HWND wnd)
{
    // Keeps the handle as an int, the form passed to login_token::game_url.
    parent_wnd_ = static_cast<int>(reinterpret_cast<std::intptr_t>(wnd));
}

void shell_connector::set_svr_cfgs(std::shared_ptr<svr_cfgs> cfgs)
{
    svr_cfgs_ = std::move(cfgs);
}

void shell_connector::get_params_from_token(std::function<void(const std::string& error)> done)
{
    const std::string base =
        svr_cfgs_ ? svr_cfgs_->get(cfg::game::section, cfg::game::urlcfg_baseurl, "") : "";
    if (token_.empty()) {
        // Without a token there is no request, and done runs before this returns.
        done(std::string());
        return;
    }
    // The completion keeps this connector alive until the reply is in.
    auto self = shared_from_this();
    http_get(login_token::request_url(base, token_), [self, done = std::move(done)](
                                                         const char* err, const char* body, int size) {
        if (err) {
            done(err);
            return;
        }
        // A null body or a size of 0 or less gives an empty reply.
        const std::string reply = body && size > 0 ? std::string(body, static_cast<std::size_t>(size)) : "";
        // The result of apply_reply goes to done as its error text.
        done(login_token::apply_reply(reply, self->plat_params_));
    });
}

std::string shell_connector::platform()
{
    return platform_;
}

std::string shell_connector::build_game_url(const std::filesystem::path& game_dir)
{
    if (game_url_override_) {
        const std::string type =
            svr_cfgs_ ? svr_cfgs_->get(cfg::game::section, cfg::game::game_type, "") : "";
        // The override gets an empty extra string and the game type parsed from [game] game_type.
        return game_url_override_(this, game_dir, std::string(), parse_game_type(type));
    }
    return login_token::game_url(plat_params_, parent_wnd_);
}

bool shell_connector::launch_game(const std::wstring& exe, const std::wstring& cmd, int show, HWND* out_wnd)
{
    HWND wnd = nullptr;
    // Without a hook, wnd stays null and the launch reports failure.
    if (launcher_)
        launcher_(this, exe, cmd, show, svr_cfgs_, &wnd);
    if (out_wnd)
        *out_wnd = wnd;
    // No game window is a failed launch, not a game that ended at once.
    return wnd != nullptr;
}

std::shared_ptr<svr_cfgs> shell_connector::get_svr_cfgs()
{
    return svr_cfgs_;
}

const json11::Json& shell_connector::get_plat_params()
{
    return plat_params_;
}

int shell_connector::get_game_id()
{
    return game_id_;
}

void shell_connector::set_project_code(const std::string& code)
{
    project_code_ = code;
}

std::string shell_connector::get_project_code()
{
    return project_code_;
}

void shell_connector::add_plat_param_values(const std::vector<std::string>& values)
{
    // Appends, keeping duplicates and earlier values.
    plat_param_values_.insert(plat_param_values_.end(), values.begin(), values.end());
}

std::string shell_connector::get_main_page_url()
{
    if (!svr_cfgs_)
        return login_token::main_page_url("", "", plat_param_values_);
    return login_token::main_page_url(
        svr_cfgs_->get(cfg::shell::section, cfg::shell::main_page_url, ""),
        svr_cfgs_->get(cfg::shell::section, cfg::shell::app_plat_params_name, ""), plat_param_values_);
}
