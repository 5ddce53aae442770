// Sets string-table entries of an executable: rcpatch <exe> <id>=<text> ...
// (UTF-8 text). Tests use it to point a copy of the launcher at their servers.

#include "tools/tool_io.h"

#include "foundation/win_handle.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& s)
{
    if (s.empty())
        return {};
    // The first call measures the UTF-16 length, the second fills the buffer.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Stores the first language found and returns FALSE to stop the enumeration; with none found, the
// caller's default stays.
BOOL CALLBACK first_language(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR out)
{
    *reinterpret_cast<WORD*>(out) = lang;
    return FALSE;
}

// A string block holds 16 length-prefixed UTF-16 strings.
std::vector<std::wstring> read_block(HMODULE m, int block, WORD lang)
{
    // A block that does not exist yet reads as 16 empty strings, so only the given entries get
    // text.
    std::vector<std::wstring> strings(16);
    HRSRC r = FindResourceExW(m, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(block), lang);
    if (!r)
        return strings;
    const auto* p = static_cast<const WORD*>(LockResource(LoadResource(m, r)));
    // Size in WORDs, the unit of the length prefixes.
    const DWORD size = SizeofResource(m, r) / sizeof(WORD);
    DWORD i = 0;
    for (auto& s : strings) {
        if (i >= size)
            break;
        const WORD len = p[i++];
        // A truncated entry ends the read; the remaining strings stay empty.
        if (i + len > size)
            break;
        s.assign(reinterpret_cast<const wchar_t*>(p + i), len);
        i += len;
    }
    return strings;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        tool_io::err("usage: rcpatch <exe> <id>=<text> ...");
        return 2;
    }
    const std::wstring exe = argv[1];
    // Whole blocks are rewritten, so changes are grouped by block; id 35 goes to block 3
    // (35/16+1), index 3.
    std::map<int, std::map<int, std::wstring>> blocks;  // block -> index -> text
    for (int i = 2; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const auto eq = arg.find(L'=');
        if (eq == std::wstring::npos) {
            tool_io::err("bad argument: " + tool_io::utf8(arg));
            return 2;
        }
        const int id = std::stoi(arg.substr(0, eq));
        blocks[id / 16 + 1][id % 16] = wide(tool_io::utf8(arg.substr(eq + 1)));
    }

    raii::unique_hmodule module(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    const HMODULE m = module.get();
    if (!m) {
        tool_io::err("cannot load " + tool_io::utf8(exe));
        return 3;
    }
    // Every block is read and rebuilt before the update starts.
    std::map<int, std::vector<WORD>> data;
    std::map<int, WORD> langs;
    for (auto& [block, changes] : blocks) {
        // Neutral is used when the block has no language yet.
        WORD lang = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
        EnumResourceLanguagesW(m, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(block), first_language,
                               reinterpret_cast<LONG_PTR>(&lang));
        auto strings = read_block(m, block, lang);
        for (auto& [index, text] : changes)
            strings[static_cast<std::size_t>(index)] = text;
        std::vector<WORD> out;
        for (auto& s : strings) {
            // Each string is written as its length in WORDs, then its characters, with no
            // terminator; an empty string is a single zero.
            out.push_back(static_cast<WORD>(s.size()));
            out.insert(out.end(), s.begin(), s.end());
        }
        data[block] = std::move(out);
        langs[block] = lang;
    }
    module.reset();  // the file is updated below

    HANDLE h = BeginUpdateResourceW(exe.c_str(), FALSE);
    if (!h) {
        tool_io::err("cannot open for update");
        return 3;
    }
    for (auto& [block, words] : data) {
        if (!UpdateResourceW(h, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(block), langs[block], words.data(),
                             static_cast<DWORD>(words.size() * sizeof(WORD)))) {
            // TRUE discards every update, so a failure leaves the file as it was.
            EndUpdateResourceW(h, TRUE);
            tool_io::err("update failed");
            return 3;
        }
    }
    // FALSE writes all the queued blocks at once.
    if (!EndUpdateResourceW(h, FALSE)) {
        tool_io::err("write failed");
        return 3;
    }
    return 0;
}
