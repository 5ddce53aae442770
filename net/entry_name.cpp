/*
 * Turns zip entry names into checked Windows relative paths. decode_zip_name tries, in order: the
 * UTF-8 flag, a CRC-checked Unicode path extra record, UTF-8 for Unix or OS X hosts, the given
 * code page, and UTF-8 once more. safe_relative_path then splits the decoded name and refuses any
 * part that could escape the destination, be silently renamed by Windows, or open a device.
 * join_inside appends the result to a destination. temporary_name and is_temporary_name make and
 * recognise one fixed name form, which safe_relative_path refuses for entries.
 */
#include "net/entry_name.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zip {

namespace {

// Also true for an empty part, since all_of holds on an empty range; safe_relative_path skips
// empty parts before calling this.
bool is_dot_or_space_only(std::wstring_view part)
{
    return std::all_of(part.begin(), part.end(), [](wchar_t c) { return c == L'.' || c == L' '; });
}

bool is_hex_digit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Only ASCII letters are folded, so the case-blind comparisons below are case-blind for ASCII
// only.
wchar_t upper(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also with superscript digits), CONIN$,
// CONOUT$: Windows opens the device whatever the extension.
bool is_device_name(std::wstring_view part)
{
    // The base is the text before the first dot, with trailing spaces dropped: "nul .txt" becomes
    // "NUL" and "Com1.log" becomes "COM1", and both are device names.
    std::wstring base(part.substr(0, std::min(part.find(L'.'), part.size())));
    while (!base.empty() && (base.back() == L' '))
        base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(), upper);
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$")
        return true;
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
        const wchar_t d = base[3];
        // 0x00B9, 0x00B2 and 0x00B3 are superscript one, two and three.
        return (d >= L'1' && d <= L'9') || d == 0x00B9 || d == 0x00B2 || d == 0x00B3;
    }
    return false;
}

bool is_forbidden_char(wchar_t c)
{
    // Below 0x20 are the control characters. The separators never reach this check, because the
    // caller splits on them.
    return c < 0x20 || c == L':' || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' ||
           c == L'*';
}

}  // namespace

// Strict: a bad lead byte, a truncated sequence, a bad continuation byte, an overlong form, a
// surrogate, or a value above U+10FFFF makes the whole result nullopt. Nothing is replaced, so
// callers can try another decoding instead.
std::optional<std::wstring> decode_utf8(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::uint32_t cp;
        std::size_t len;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            len = 4;
        } else {
            return std::nullopt;
        }
        if (i + len > text.size())
            return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Two-byte overlongs are already excluded by the lead-byte range. E0 80 80 decodes to 0,
        // which is below 0x800, so it is refused.
        const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        // Code points above U+FFFF become a surrogate pair of UTF-16 units: U+1F600 gives 0xD83D
        // then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
        i += len;
    }
    return out;
}

// Walks the extra field's little-endian id and size headers. A record with id 0x7075 and version 1
// holds the CRC-32 of the raw name followed by the UTF-8 name, and it is used only while that CRC
// matches the raw name. A record whose size runs past the end gives nullopt.
std::optional<std::string> unicode_path_extra(std::string_view extra, std::string_view raw_name)
{
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(extra[at])) |
               (static_cast<unsigned>(static_cast<unsigned char>(extra[at + 1])) << 8);
    };
    std::size_t pos = 0;
    // A tail shorter than a 4-byte header is ignored.
    while (pos + 4 <= extra.size()) {
        const unsigned id = u16(pos);
        const std::size_t size = u16(pos + 2);
        pos += 4;
        if (pos + size > extra.size())
            return std::nullopt;
        if (id == 0x7075 && size >= 5 && extra[pos] == 1) {
            std::uint32_t crc = 0;
            for (int k = 0; k < 4; ++k)
                crc |= static_cast<std::uint32_t>(static_cast<unsigned char>(extra[pos + 1 + k])) << (8 * k);
            const auto actual = static_cast<std::uint32_t>(crc32(
                0, reinterpret_cast<const Bytef*>(raw_name.data()), static_cast<uInt>(raw_name.size())));
            if (crc == actual)
                return std::string(extra.substr(pos + 5, size - 5));
            return std::nullopt;
        }
        pos += size;
    }
    return std::nullopt;
}

std::optional<std::wstring> decode_zip_name(std::string_view raw_name, unsigned long flags,
                                            std::string_view extra, unsigned long version_made_by,
                                            unsigned code_page)
{
    if (flags & 0x800)
        return decode_utf8(raw_name);
    if (auto unicode = unicode_path_extra(extra, raw_name))
        return decode_utf8(*unicode);
    // The high byte of version_made_by gives the host system. An unflagged name is tried as UTF-8
    // before the code page only for hosts 3 and 19.
    const unsigned long host = (version_made_by >> 8) & 0xff;
    if (host == 3 || host == 19) {  // Unix, OS X
        if (auto utf8 = decode_utf8(raw_name))
            return utf8;
    }
    if (auto native = decode_code_page(raw_name, code_page))
        return native;
    // Not text of that page: a tool that wrote UTF-8 without saying so.
    return decode_utf8(raw_name);
}

// Splits on either separator and rebuilds the name with backslashes, dropping empty and "." parts:
// "a//./b\c" becomes "a\b\c". A single bad part refuses the whole name; "C:x" fails on its colon.
std::optional<std::wstring> safe_relative_path(std::wstring_view name)
{
    if (name.empty())
        return std::nullopt;
    // Absolute ("\x", "/x", "\\server\share", "\\?\...") and drive-relative names.
    if (name[0] == L'/' || name[0] == L'\\')
        return std::nullopt;
    std::wstring out;
    std::size_t start = 0;
    // Uses <= so that a trailing separator yields one last empty part, which is skipped.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of(L"/\\", start);
        if (end == std::wstring_view::npos)
            end = name.size();
        const std::wstring_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == L".")
            continue;
        // Windows drops a trailing dot or space from a name part: written
        // through "\\?\" it stays, and no ordinary path reaches the file.
        if (part == L".." || is_dot_or_space_only(part) || part.back() == L'.' || part.back() == L' ')
            return std::nullopt;
        // Refusing the temporary form means no entry can take a name that temporary_name produces.
        if (std::any_of(part.begin(), part.end(), is_forbidden_char) || is_device_name(part) ||
            is_temporary_name(part))
            return std::nullopt;
        if (!out.empty())
            out.push_back(L'\\');
        out.append(part);
    }
    return out;
}

std::optional<std::filesystem::path> join_inside(const std::filesystem::path& dst,
                                                 const std::wstring& relative)
{
    // Only the relative part is normalised: the library's normalising of a
    // destination on a share ("\\server\share\...") drops one of its two
    // leading separators, which leads to the current drive's root instead.
    const std::filesystem::path rel = std::filesystem::path(relative).lexically_normal();
    // Checked again after normalising, independent of safe_relative_path: any rooted result or
    // remaining ".." part is refused.
    if (rel.has_root_name() || rel.has_root_directory())
        return std::nullopt;
    for (const auto& part : rel) {
        if (part == L"..")
            return std::nullopt;
    }
    // An empty name, or one that normalises to ".", gives the destination itself. make_preferred
    // turns '/' into '\' on Windows.
    std::filesystem::path full = rel.empty() || rel == L"." ? dst : dst / rel;
    return full.make_preferred();
}

// The result depends only on the target's UTF-16LE bytes, so a given target always gets the same
// name: the prefix, eight lower-case hex digits of their CRC-32, then ".tmp".
std::wstring temporary_name(std::wstring_view target_name)
{
    std::vector<unsigned char> utf16le;
    utf16le.reserve(target_name.size() * 2);
    const auto put = [&](std::uint32_t unit) {
        utf16le.push_back(static_cast<unsigned char>(unit & 0xFF));
        utf16le.push_back(static_cast<unsigned char>(unit >> 8));
    };
    for (const wchar_t c : target_name) {
        const auto cp = static_cast<std::uint32_t>(c);
        if (cp > 0xFFFF) {  // a wide character wider than UTF-16's (not on Windows)
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    // zlib's crc32 accepts a null buffer together with a zero length.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, utf16le.empty() ? nullptr : utf16le.data(), static_cast<uInt>(utf16le.size())));
    static const wchar_t hex[] = L"0123456789abcdef";
    std::wstring name(temporary_prefix);
    for (int shift = 28; shift >= 0; shift -= 4)
        name.push_back(hex[(crc >> shift) & 0xF]);
    name += L".tmp";
    return name;
}

// The prefix and suffix are compared case-blind, and the eight middle characters may be hex digits
// of either case. The total length must match exactly.
bool is_temporary_name(std::wstring_view name)
{
    // Exactly the form temporary_name makes: a player's file that only begins
    // like it is no leftover of ours.
    constexpr std::wstring_view suffix = L".TMP";
    constexpr std::size_t digits = 8;
    if (name.size() != temporary_prefix.size() + digits + suffix.size())
        return false;
    const auto same_upper = [](wchar_t a, wchar_t b) { return upper(a) == upper(b); };
    const std::wstring_view hex = name.substr(temporary_prefix.size(), digits);
    return std::equal(temporary_prefix.begin(), temporary_prefix.end(), name.begin(), same_upper) &&
           std::all_of(hex.begin(), hex.end(), is_hex_digit) &&
           std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(), same_upper);
}

}  // namespace zip
