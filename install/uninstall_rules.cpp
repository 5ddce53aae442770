/*
 * Decides uninstall questions from strings alone. Install folder names are matched against the
 * install name plus a suffix, and path containment is a character-by-character, case-insensitive
 * compare that treats both separator kinds as equal. The recorded install_files list is filtered
 * against installed_entries. The message texts pick their language from one table and share one
 * caption table.
 */
#include "install/uninstall_rules.h"

#include "foundation/config_keys.h"
#include "foundation/same_name.h"
#include "foundation/str_util.h"
#include "install/install_rules.h"

namespace shell {

namespace {

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The uninstaller's boxes speak the language of the exact value of lang:
// "en", "kr", "tw", anything else simplified Chinese; each has its caption.
struct by_lang {
    const wchar_t* en;
    const wchar_t* kr;
    const wchar_t* tw;
    const wchar_t* cn;

    const wchar_t* pick(const std::string& lang) const
    {
        // Any other value, the empty string, "EN" or "cn" included, picks the simplified Chinese
        // text.
        return lang == "en" ? en : lang == "kr" ? kr : lang == "tw" ? tw : cn;
    }
};

constexpr by_lang captions = {L"Uninstall game", L"게임 제거", L"卸載遊戲", L"卸载游戏"};

}  // namespace

bool is_install_folder_name(std::wstring_view folder_name, std::wstring_view install_name)
{
    // With an empty name, a folder named only by a suffix would match, so an empty name never
    // matches.
    if (install_name.empty())
        return false;
    for (auto suffix : install_dir_suffixes) {
        // The size test fixes where the name ends. For "Game", a folder must be exactly four
        // characters plus the suffix length, and then each half is compared ignoring case.
        if (folder_name.size() == install_name.size() + suffix.size() &&
            utils::same_name(folder_name.substr(0, install_name.size()), install_name) &&
            utils::same_name(folder_name.substr(install_name.size()), suffix))
            return true;
    }
    return false;
}

std::wstring trim_trailing_separators(std::wstring_view path)
{
    // The size limit keeps a lone "\" intact. "C:\Games\\" becomes "C:\Games", and "C:\\" stops at
    // "C:\".
    while (path.size() > 1 && is_separator(path.back())) {
        // "C:\" is a root: its separator stays.
        if (path.size() == 3 && path[1] == L':')
            break;
        path.remove_suffix(1);
    }
    return std::wstring(path);
}

bool is_same_or_inside(std::wstring_view path, std::wstring_view folder)
{
    const std::wstring p = trim_trailing_separators(path);
    const std::wstring f = trim_trailing_separators(folder);
    // An empty folder would otherwise contain every path, so it contains none.
    if (f.empty() || p.size() < f.size())
        return false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // Two separators match whatever their kind, so "C:/G" equals "C:\G". Every other position
        // goes through same_name one character at a time.
        const bool separators = is_separator(p[i]) && is_separator(f[i]);
        if (!separators &&
            !utils::same_name(std::wstring_view(p).substr(i, 1), std::wstring_view(f).substr(i, 1)))
            return false;
    }
    if (p.size() == f.size())
        return true;
    // The folder must end on a component boundary of the path.
    return is_separator(p[f.size()]) || is_separator(f.back());
}

bool same_path(std::wstring_view a, std::wstring_view b)
{
    // Containment both ways holds only for equal length, so this means the same characters up to
    // case and separator kind.
    return is_same_or_inside(a, b) && is_same_or_inside(b, a);
}

bool is_entry_of_folder(std::wstring_view publisher, std::wstring_view uninstall_string,
                        std::wstring_view folder)
{
    if (publisher != cfg::names::publisher || folder.empty())
        return false;
    // The folder's trailing separators are dropped first: "D:\Game\" would otherwise give a
    // doubled separator that same_path does not treat as one.
    return same_path(unquote(uninstall_string),
                     trim_trailing_separators(folder) + L"\\" + cfg::names::uninstall_exe);
}

std::wstring unquote(std::wstring_view text)
{
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t'))
        text.remove_suffix(1);
    // Only a matching outer pair goes, after blanks are trimmed. A lone quote, as in "\"C:\a",
    // stays.
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"')
        text = text.substr(1, text.size() - 2);
    return std::wstring(text);
}

std::vector<std::string> removable_entries(const std::string& install_files,
                                           std::vector<std::string>* refused)
{
    std::vector<std::string> entries;
    for (const auto& item : str_util::split(install_files, ",")) {
        bool known = false;
        // Names must equal an installed entry exactly, case included. For "a,b,a,x" with a and b
        // known, entries are {a,b} and refused is {x}; the repeated "a" is dropped without being
        // refused.
        for (auto e : installed_entries)
            known = known || item == e;
        bool seen = false;
        for (const auto& e : entries)
            seen = seen || e == item;
        if (known && !seen)
            entries.push_back(item);
        else if (!known && refused)
            refused->push_back(item);
    }
    return entries;
}

confirm_texts uninstall_confirm_texts(const std::string& lang)
{
    constexpr by_lang texts = {L"Are you sure you want to uninstall the game?",
                               L"게임을 마운트 해제하시겠습니까?", L"你確認要卸載遊戲？",
                               L"你确认要卸载游戏？"};
    // Text and caption come from the same lang, so each box keeps to one language.
    return {texts.pick(lang), captions.pick(lang)};
}

confirm_texts uninstall_in_use_texts(const std::string& lang)
{
    constexpr by_lang texts = {L"The game is running. Close it and try again.",
                               L"게임이 실행 중입니다. 게임을 종료한 후 다시 시도하세요.",
                               L"遊戲正在運行，請關閉遊戲後再試。", L"游戏正在运行，请关闭游戏后再试。"};
    return {texts.pick(lang), captions.pick(lang)};
}

confirm_texts uninstall_unfinished_texts(const std::string& lang)
{
    constexpr by_lang texts = {
        L"The uninstall did not finish: some files are in use. Close the game and uninstall again.",
        L"일부 파일이 사용 중이어서 제거를 완료하지 못했습니다. 게임을 종료한 후 다시 제거하세요.",
        L"部分檔案正在使用中，卸載未完成。請關閉遊戲後再次卸載。",
        L"部分文件正在使用中，卸载未完成。请关闭游戏后再次卸载。"};
    return {texts.pick(lang), captions.pick(lang)};
}

}  // namespace shell
