#pragma once
// The plain launcher's connector: exchanges the command line's login token for
// the platform parameters and opens the game page through the launcher's hook.
// Base of the 2144 and Xunwan connectors.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ihost_connector.h"
#include "foundation/json11.h"

class shell_connector : public ihost_connector, public std::enable_shared_from_this<shell_connector> {
public:
    // Opens the game page: (connector, exe, cmd, show, cfgs, out_wnd).
    using launcher_fn = std::function<void(void* connector, const std::wstring& exe, const std::wstring& cmd,
                                           int show, std::shared_ptr<svr_cfgs>& cfgs, HWND* out_wnd)>;
    // Replaces build_game_url when set: (connector, game_dir, "", game type).
    using game_url_fn =
        std::function<std::string(ihost_connector* connector, const std::filesystem::path& game_dir,
                                  const std::string& extra, int game_type)>;
    // A GET whose completion comes later on this thread (err null on success).
    using http_get_fn = std::function<void(
        const std::string& url, std::function<void(const char* err, const char* body, int size)> done)>;

    shell_connector(game_url_fn game_url_override, launcher_fn launcher, const std::string& platform,
                    const std::string& token, const std::string& plat_params_json);

    void set_game_id(int id) override;
    void set_parent_wnd(HWND wnd) override;
    void set_svr_cfgs(std::shared_ptr<svr_cfgs> cfgs) override;
    // Asks the token service for the platform parameters; done("") at once
    // without a token.
    void get_params_from_token(std::function<void(const std::string& error)> done) override;
    std::string platform() override;
    std::string build_game_url(const std::filesystem::path& game_dir) override;
    bool launch_game(const std::wstring& exe, const std::wstring& cmd, int show, HWND* out_wnd) override;

    virtual std::shared_ptr<svr_cfgs> get_svr_cfgs();
    virtual const json11::Json& get_plat_params();
    virtual int get_game_id();
    virtual void set_project_code(const std::string& code);
    virtual std::string get_project_code();
    virtual void add_plat_param_values(const std::vector<std::string>& values);
    // [shell] main_page_url with the platform parameters named by
    // [shell] app_plat_params_name.
    virtual std::string get_main_page_url();

    // The token request goes through this; async_http::http_get unless replaced.
    http_get_fn http_get;

protected:
    launcher_fn launcher_;
    game_url_fn game_url_override_;
    std::string platform_;
    std::string token_;
    std::shared_ptr<svr_cfgs> svr_cfgs_;
    json11::Json plat_params_;
    int parent_wnd_ = 0;
    std::string project_code_;
    int game_id_ = 0;
    std::vector<std::string> plat_param_values_;
};
