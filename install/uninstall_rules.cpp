#include "install/uninstall_rules.h"

#include "foundation/str_util.h"
#include "install/install_rules.h"

namespace shell {

namespace {

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

}  // namespace

bool is_install_folder_name(std::wstring_view folder_name, std::wstring_view install_name)
{
    if (install_name.empty())
        return false;
    for (auto suffix : install_dir_suffixes) {
        if (folder_name.size() == install_name.size() + suffix.size() &&
            same_name(folder_name.substr(0, install_name.size()), install_name) &&
            same_name(folder_name.substr(install_name.size()), suffix))
            return true;
    }
    return false;
}

std::wstring trim_trailing_separators(std::wstring_view path)
{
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
    if (f.empty() || p.size() < f.size())
        return false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        const bool separators = is_separator(p[i]) && is_separator(f[i]);
        if (!separators && !same_name(std::wstring_view(p).substr(i, 1), std::wstring_view(f).substr(i, 1)))
            return false;
    }
    if (p.size() == f.size())
        return true;
    // The folder must end on a component boundary of the path.
    return is_separator(p[f.size()]) || is_separator(f.back());
}

std::wstring unquote(std::wstring_view text)
{
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t'))
        text.remove_suffix(1);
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
    if (lang == "en")
        return {L"Are you sure you want to uninstall the game?", L"Uninstall game"};
    if (lang == "kr")
        return {L"게임을 마운트 해제하시겠습니까?", L"게임 제거"};
    if (lang == "tw")
        return {L"你確認要卸載遊戲？", L"卸載遊戲"};
    return {L"你确认要卸载游戏？", L"卸载游戏"};
}

}  // namespace shell
