#pragma once
// The server configuration of one run: four documents fetched in parallel,
// each from the first configuration server that serves it; settings answered
// in layers (platform document over game document over launcher document over
// the caller's default) and texts localised through the localisation document.

#include "foundation/ini_parser.h"
#include "foundation/json11.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class svr_cfgs {
public:
    // Error text (UTF-16) of the first document that failed, or null.
    using done_fn = std::function<void(const wchar_t* error)>;

    // Used alone when string-table entry 106 is empty or "-".
    static constexpr const char* builtin_cfg_url = "https://cfg.ruzevod.com";
    static constexpr unsigned cfg_urls_string_id = 106;

    svr_cfgs();
    ~svr_cfgs();
    svr_cfgs(const svr_cfgs&) = delete;
    svr_cfgs& operator=(const svr_cfgs&) = delete;

    // Base addresses of the configuration servers, in the order they are tried.
    static std::vector<std::string> default_cfg_urls();

    // Fetches the four documents from the servers of default_cfg_urls. done is
    // called exactly once, later, on this thread. Requests still running when
    // this object is released drop their documents.
    void request(const std::string& project_code, const std::string& game_id, const std::string& platform,
                 done_fn done);
    // The same against the given base addresses.
    void request_from(const std::vector<std::string>& cfg_urls, const std::string& project_code,
                      const std::string& game_id, const std::string& platform, done_fn done);

    // The platform document's value, else the game document's, else the
    // launcher document's, else def. Absent documents are passed over.
    std::string get(const std::string& section, const std::string& key, const std::string& def) const;

    // The text of a UTF-8 message in the language of [game] language ("cn",
    // the message itself, by default). The reference lives as long as this object.
    const std::wstring& text(const std::string& message);

    // The language is read once per process; this forgets it (tests).
    static void reset_language();

    std::string cfg_base_url;  // base address that served the game document
    std::shared_ptr<ini_parser> shell_ini;
    std::shared_ptr<ini_parser> game_ini;
    std::shared_ptr<ini_parser> platform_ini;
    json11::Json localize;
    std::map<std::string, std::wstring> texts;

private:
    // Shared with pending requests; owner is cleared when this object goes
    // away, so late documents are dropped instead of stored into freed memory.
    struct owner_link {
        svr_cfgs* owner = nullptr;
    };
    struct request_state;

    std::shared_ptr<owner_link> link_;
};

// [game] game_type: "pc" 1, "pc-ie" 2, anything else (a web game) 0.
int parse_game_type(const std::string& game_type);

// The base addresses listed in string-table entry 106 (split at ",", pieces
// unchanged); the built-in address when the entry is empty or "-".
std::vector<std::string> parse_cfg_urls(const std::wstring& entry);

// message in language: the message itself for "cn", for a missing entry and
// for an entry without that language; the entry's text when it is a string,
// else empty.
std::wstring localized_text(const json11::Json& localize, const std::string& language,
                            const std::string& message);
