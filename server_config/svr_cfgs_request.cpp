/*
 * Fetches the four configuration documents in parallel. For each document, request_from builds one
 * URL per base address, and async_http's try_get_ini and try_get_json try those URLs in that
 * order. The four callbacks share one request_state: its completion_gate turns their outcomes into
 * a single done call, and its owner link lets them drop documents once the svr_cfgs is gone.
 * Errors are converted to UTF-16 only at the final report.
 */
#include "server_config/svr_cfgs.h"

#include "foundation/log.h"
#include "foundation/str_util.h"
#include "foundation/task_pool.h"
#include "net/async_http.h"
#include "server_config/completion_gate.h"

#include <utility>

// What the four pending requests of one request share. It outlives the
// svr_cfgs when that is released early; the link then tells the requests to
// drop their documents.
struct svr_cfgs::request_state {
    request_state(std::shared_ptr<owner_link> owner, std::vector<std::string> cfg_urls,
                  std::string game_doc_path, completion_gate::done_fn done)
        : link(std::move(owner)),
          bases(std::move(cfg_urls)),
          game_path(std::move(game_doc_path)),
          gate(4, std::move(done))
    {
    }

    svr_cfgs* owner() const { return link->owner; }

    void part_done(const char* error)
    {
        // Every failure is logged, even one that arrives after the gate has already fired on an
        // earlier error.
        if (error)
            log_printf("获取服务器配置失败，error: %s", error);
        gate.part_done(error);
    }

    std::shared_ptr<owner_link> link;
    std::vector<std::string> bases;
    std::string game_path;
    completion_gate gate;
};

void svr_cfgs::request(const std::string& project_code, const std::string& game_id,
                       const std::string& platform, done_fn done)
{
    request_from(default_cfg_urls(), project_code, game_id, platform, std::move(done));
}

void svr_cfgs::request_from(const std::vector<std::string>& cfg_urls, const std::string& project_code,
                            const std::string& game_id, const std::string& platform, done_fn done)
{
    log_printf("cfg_urls count: %d", static_cast<int>(cfg_urls.size()));

    // A null done makes the request silent. The wide error text lives only until done returns, so
    // done must copy it if it needs the text later.
    auto report = [done = std::move(done)](const char* error) {
        if (!done)
            return;
        if (!error) {
            done(nullptr);
            return;
        }
        const std::wstring text = str_util::to_wide(error);
        done(text.c_str());
    };
    if (cfg_urls.empty()) {
        // Still answered later, like every other outcome.
        task_pool::set_timeout(0, nullptr, [report](task_pool::timer*, void*) {
            const char* error = "no configuration server";
            log_printf("获取服务器配置失败，error: %s", error);
            report(error);
        });
        return;
    }

    const std::string game_dir = "/games/" + project_code + "/" + game_id + "/configs/";
    // The ?v= query carries the current time in milliseconds, so each run's URLs differ from those
    // of earlier runs.
    const std::string shell_path = "/shell/shell.ini?v=" + str_util::now_ms_string();
    const std::string localize_path = "/shell/shell-localize.json?v=" + str_util::now_ms_string();
    const std::string game_path = game_dir + "game.ini?v=" + str_util::now_ms_string();
    const std::string platform_path = game_dir + platform + ".ini?v=" + str_util::now_ms_string();

    std::vector<std::string> shell_urls, localize_urls, game_urls, platform_urls;
    // Each URL list keeps the order of cfg_urls; for example, bases {A, B} give shell URLs {A +
    // shell_path, B + shell_path}.
    for (const auto& base : cfg_urls) {
        shell_urls.push_back(base + shell_path);
        localize_urls.push_back(base + localize_path);
        game_urls.push_back(base + game_path);
        platform_urls.push_back(base + platform_path);
    }

    // All four callbacks capture this state, so it lives until the last of them has run, even
    // after the svr_cfgs is released.
    auto state = std::make_shared<request_state>(link_, cfg_urls, game_path, std::move(report));

    async_http::try_get_ini(
        shell_urls,
        [state](const char* error, const std::shared_ptr<ini_parser>& ini, const std::string&) {
            if (svr_cfgs* self = state->owner())
                self->shell_ini = error ? nullptr : ini;
            state->part_done(error);
        },
        0);
    async_http::try_get_json(
        localize_urls,
        [state](const char* error, const json11::Json& json) {
            if (svr_cfgs* self = state->owner())
                self->localize = error ? json11::Json() : json;
            state->part_done(error);
        },
        0);
    async_http::try_get_ini(
        platform_urls,
        [state](const char* error, const std::shared_ptr<ini_parser>& ini, const std::string&) {
            if (svr_cfgs* self = state->owner())
                self->platform_ini = error ? nullptr : ini;
            state->part_done(error);
        },
        0);
    async_http::try_get_ini(
        game_urls,
        [state](const char* error, const std::shared_ptr<ini_parser>& ini, const std::string& url) {
            if (svr_cfgs* self = state->owner()) {
                self->game_ini = error ? nullptr : ini;
                // The base is recovered by matching the URL that served the game document against
                // each base plus game_path. Only the first success sets cfg_base_url, so a
                // repeated request keeps the earlier base.
                if (!error && self->cfg_base_url.empty()) {
                    for (const auto& base : state->bases)
                        if (url == base + state->game_path) {
                            self->cfg_base_url = base;
                            break;
                        }
                }
            }
            // The outcome is reported after the document is stored, so done sees the document
            // already in place.
            state->part_done(error);
        },
        0);
}
