/*
 * Answers settings and texts from the fetched documents. get layers the three INI documents, and
 * text localises messages through a per-object cache and a language that is read once per process.
 * The free functions parse the game type, the server list and localised texts. The owner_link made
 * here is what pending requests check before they store a document.
 */
#include "server_config/svr_cfgs.h"

#include "foundation/str_util.h"
#include "foundation/win_utils.h"

namespace {

// An INI value never holds a line break, so this marks a key a document lacks.
const std::string absent_value = "\n";

std::string& process_language()
{
    static std::string language;
    return language;
}

}  // namespace

svr_cfgs::svr_cfgs() : link_(std::make_shared<owner_link>())
{
    // The link is shared with the pending requests; the destructor nulls owner so that their
    // callbacks can see this object is gone.
    link_->owner = this;
}

svr_cfgs::~svr_cfgs()
{
    link_->owner = nullptr;
}

std::vector<std::string> svr_cfgs::default_cfg_urls()
{
    return parse_cfg_urls(utils::load_string(cfg_urls_string_id));
}

std::string svr_cfgs::get(const std::string& section, const std::string& key, const std::string& def) const
{
    std::string value = def;
    // Documents are read in the order shell, game, platform, and each overrides the value of the
    // one before, so the platform document wins. A missing document, or one with a parse error, is
    // skipped.
    for (const auto* doc : {&shell_ini, &game_ini, &platform_ini}) {
        if (!*doc || !(*doc)->error.empty())
            continue;
        // Passing absent_value as the default tells a missing key apart from a key that is set to
        // an empty value.
        std::string found = (*doc)->get(section, key, absent_value);
        if (found != absent_value)
            value = std::move(found);
    }
    return value;
}

const std::wstring& svr_cfgs::text(const std::string& message)
{
    std::string& language = process_language();
    // The language comes from the first object that asks for it and then stays for the whole
    // process, even for later objects holding other documents.
    if (language.empty())
        language = get("game", "language", "cn");
    // Texts are cached per object. std::map never moves its nodes, so a returned reference stays
    // valid as more texts are added.
    if (auto it = texts.find(message); it != texts.end())
        return it->second;
    return texts.emplace(message, localized_text(localize, language, message)).first->second;
}

void svr_cfgs::reset_language()
{
    process_language().clear();
}

int parse_game_type(const std::string& game_type)
{
    if (game_type == "pc")
        return 1;
    if (game_type == "pc-ie")
        return 2;
    return 0;
}

std::vector<std::string> parse_cfg_urls(const std::wstring& entry)
{
    std::string text = str_util::from_wide(entry);
    // For example, the entry "a,b" yields {"a","b"}, while an empty entry or "-" yields the
    // built-in address alone.
    if (text.empty() || text == "-")
        text = svr_cfgs::builtin_cfg_url;
    return str_util::split(text, ",");
}

std::wstring localized_text(const json11::Json& localize, const std::string& language,
                            const std::string& message)
{
    // For "cn" the message itself is the text, with no lookup.
    if (language == "cn")
        return str_util::to_wide(message);
    const auto& entries = localize.object_items();
    auto entry = entries.find(message);
    if (entry == entries.end())
        return str_util::to_wide(message);
    const auto& translations = entry->second.object_items();
    auto translated = translations.find(language);
    if (translated == translations.end())
        return str_util::to_wide(message);
    // json11 gives an empty string_value for a translation that is not a string, so that case
    // returns an empty text.
    return str_util::to_wide(translated->second.string_value());
}
