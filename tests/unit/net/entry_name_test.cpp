/*
 * Checks the zip name helpers against tables. safe_relative_path turns an archive entry name into
 * a relative backslash path or refuses it, temporary_name and is_temporary_name build and
 * recognise the unpacker's own temporary files, and join_inside joins a name under a destination
 * only if the result stays inside it. decode_zip_name and decode_utf8 turn stored name bytes into
 * wide text. Each row prints its input on failure.
 */
#include "net/entry_name.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(EntryName, SafeNamesBecomeRelativePaths)
{
    // Slashes of either kind become one backslash, repeated separators and "." parts vanish, and a
    // trailing separator is dropped, so "./" comes out empty yet is accepted. Names that only
    // resemble device names, such as console or COM10, pass. Each temporary-looking row differs
    // from the refused form by one digit too few or too many, a non-hex letter, or text after
    // .tmp.
    struct row {
        const wchar_t* name;
        const wchar_t* expected;
    } rows[] = {
        {L"a.txt", L"a.txt"},
        {L"dir/", L"dir"},
        {L"dir\\sub\\f.bin", L"dir\\sub\\f.bin"},
        {L"a//b/./c", L"a\\b\\c"},
        {L"./x", L"x"},
        {L"./", L""},
        {L"..foo/b..ar", L"..foo\\b..ar"},  // dots inside a name are fine
        {L" lead/ x", L" lead\\ x"},
        {L"console/con_sole.txt", L"console\\con_sole.txt"},
        {L"COM10", L"COM10"},
        {L"~ruzevod-unpack", L"~ruzevod-unpack"},  // not an unpacker's temporary file
        {L"x~ruzevod-unpack.1.tmp", L"x~ruzevod-unpack.1.tmp"},
        // Only the exact form of the unpacker's temporary files is refused.
        {L"~ruzevod-unpack.notes.txt", L"~ruzevod-unpack.notes.txt"},
        {L"a/~RUZEVOD-Unpack.x/b.txt", L"a\\~RUZEVOD-Unpack.x\\b.txt"},
        {L"~ruzevod-unpack.0badf00.tmp", L"~ruzevod-unpack.0badf00.tmp"},
        {L"~ruzevod-unpack.0badf00d0.tmp", L"~ruzevod-unpack.0badf00d0.tmp"},
        {L"~ruzevod-unpack.0badf00g.tmp", L"~ruzevod-unpack.0badf00g.tmp"},
        {L"~ruzevod-unpack.0badf00d.tmp.txt", L"~ruzevod-unpack.0badf00d.tmp.txt"},
        {L"\u4e2d\u6587/\u6587\u4ef6.txt", L"\u4e2d\u6587\\\u6587\u4ef6.txt"},
    };
    for (const auto& r : rows) {
        const auto got = zip::safe_relative_path(r.name);
        // ASSERT stops at the first refused row, so the dereference below never meets nullopt.
        ASSERT_TRUE(got.has_value()) << testing::PrintToString(std::wstring(r.name));
        EXPECT_EQ(*got, r.expected);
    }
}

TEST(EntryName, HostileNamesAreRefused)
{
    // Refused: the empty name; any ".." part; rooted, UNC and device paths; drive letters and any
    // other colon, including stream names; reserved device names in any case, with an extension or
    // a trailing space; parts ending in a dot or space; control and wildcard characters; and the
    // exact temporary-file form in any case and at any depth.
    const wchar_t* names[] = {
        L"",
        L"../evil",
        L"a/../../evil",
        L"a/..",
        L"..\\evil",
        L"/etc/passwd",
        L"\\abs",
        L"\\\\server\\share\\x",
        L"//server/share/x",
        L"\\\\?\\C:\\x",
        L"C:/x",
        L"C:x",
        L"c:",
        L"a:b",
        L"file.txt::$DATA",
        L"CON",
        L"con.d/x.txt",
        L"con.txt",
        L"sub/aux",
        L"Nul.tar.gz",
        L"PRN ",
        L"com1",
        L"LPT9.log",
        L"COM\u00b9",
        L"CONIN$",
        L"conout$.txt",
        L"a/.../b",
        L"a/ ../b",
        L"a/. /b",
        L"..foo/bar..",
        L"dot./a.txt",
        L"c.txt.",
        L"dir./",
        L"sp /a.txt",
        L"e.txt ",
        L"x\x01y",
        L"a<b",
        L"a>b",
        L"a|b",
        L"a?b",
        L"a*b",
        L"a\"b",
        // The unpacker's temporary files: no package's own file may be one.
        L"~ruzevod-unpack.0badf00d.tmp",
        L"a/~RUZEVOD-Unpack.12AB56EF.TMP/b.txt",
    };
    for (const wchar_t* n : names)
        EXPECT_FALSE(zip::safe_relative_path(n).has_value()) << testing::PrintToString(std::wstring(n));
}

// 40 parts of 200 letters plus "file.txt" make 40 × 201 + 8 = 8048 characters, far past the
// classic 260-character path limit. The result keeps that length because each "/" becomes one
// backslash.
TEST(EntryName, LongNamesHaveNoFixedLimit)
{
    std::wstring name;
    for (int i = 0; i < 40; ++i)
        name += std::wstring(200, static_cast<wchar_t>(L'a' + i % 26)) + L"/";
    name += L"file.txt";
    const auto got = zip::safe_relative_path(name);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), name.size());
}

TEST(EntryName, TemporaryNamesFitBesideAnyTargetAndAreNoEntryName)
{
    // The temporary file goes in the target's folder: its name is as short
    // for a target of the longest name a folder allows, differs between
    // targets, and never passes as an entry name.
    const std::wstring targets[] = {L"readme.txt", L"readme.txt.bak", std::wstring(255, L'n'),
                                    L"\u4e2d\u6587.txt"};
    std::vector<std::wstring> names;
    for (const auto& t : targets) {
        const std::wstring name = zip::temporary_name(t);
        // Every temporary name has the length of the one for an empty target, so even the
        // 255-character target does not lengthen it.
        EXPECT_EQ(name.size(), zip::temporary_name(L"").size());
        EXPECT_TRUE(zip::is_temporary_name(name));
        EXPECT_FALSE(zip::safe_relative_path(name).has_value());
        EXPECT_EQ(name, zip::temporary_name(t)) << "an unpack after a kill writes the same name again";
        names.push_back(name);
    }
    // After sorting, unique leaves the end unchanged only if all four names differ.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

TEST(EntryName, JoinStaysInsideTheDestination)
{
    // "../resx/a" shows that containment is checked by path parts: "/games/resx" begins with the
    // string "/games/res", yet it lies outside that folder.
    const std::filesystem::path base(L"/games/res");
    EXPECT_EQ(zip::join_inside(base, L"a/b.txt"), base / L"a" / L"b.txt");
    EXPECT_TRUE(zip::join_inside(L"/games/res/", L"a").has_value());
    EXPECT_FALSE(zip::join_inside(base, L"../x").has_value());
    EXPECT_FALSE(zip::join_inside(base, L"a/../../x").has_value());
    EXPECT_FALSE(zip::join_inside(base, L"../resx/a").has_value());
#ifdef _WIN32
    // The names safe_relative_path gives, under a drive.
    const std::filesystem::path dst(L"C:\\games\\res");
    const auto ok = zip::join_inside(dst, L"a\\b.txt");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->wstring(), L"C:\\games\\res\\a\\b.txt");
    EXPECT_TRUE(zip::join_inside(L"C:\\games\\res\\", L"a").has_value());
    EXPECT_FALSE(zip::join_inside(dst, L"..\\x").has_value());
    EXPECT_FALSE(zip::join_inside(dst, L"a\\..\\..\\x").has_value());
    EXPECT_FALSE(zip::join_inside(dst, L"D:\\x").has_value());
    EXPECT_FALSE(zip::join_inside(dst, L"\\\\srv\\share\\x").has_value());
    // A destination on a share stays on it: its two leading separators stay two.
    for (const std::wstring share : {L"\\\\srv\\share\\game\\res", L"//srv/share/game/res"}) {
        const auto on_share = zip::join_inside(share, L"a\\b.txt");
        ASSERT_TRUE(on_share.has_value());
        EXPECT_EQ(on_share->wstring(), L"\\\\srv\\share\\game\\res\\a\\b.txt");
    }
#endif
}

TEST(EntryName, ZipNameDecoding)
{
    // Info-ZIP's Unicode Path field, vouching for the stored name by its CRC-32.
    const auto unicode_field = [](const std::string& raw, const std::string& utf8) {
        // Lays out the field as two id bytes, then a little-endian two-byte size of 5 + utf8
        // length (one version byte plus four CRC bytes), then version 1, then the CRC-32 of raw in
        // little-endian order, then the name. For the seven-byte utf8 below, the size is 12,
        // stored as 0x0c 0x00.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
        std::string field = "\x75\x70";
        const std::size_t size = 5 + utf8.size();
        field += static_cast<char>(size & 0xff);
        field += static_cast<char>(size >> 8);
        field += '\x01';
        for (int k = 0; k < 4; ++k)
            field += static_cast<char>((crc >> (8 * k)) & 0xff);
        // Nine fixed bytes come ahead of the field, so it is not the first thing in the extra
        // data.
        return std::string("\x55\x54\x05\x00\x03\x01\x02\x03\x04", 9) + field + utf8;
    };
    const std::string gbk = "\xd7\xca\xd4\xb4/\xcb\xb5\xc3\xf7.txt";
    // The CRC covers one raw name, so a row whose raw bytes differ sees the field as stale and
    // falls back to the code page.
    const std::string field = unicode_field("\x8e.txt", "\xe4\xb8\xad.txt");
    const unsigned long dos = 0x0014, unix = 0x0314, ntfs = 0x0a3f;  // version made by
    struct row {
        const char* name;
        std::string raw;
        unsigned long flags;
        std::string extra;
        unsigned long made_by;
        unsigned code_page;
        std::optional<std::wstring> expected;
    } rows[] = {
        {"flagged UTF-8", "caf\xc3\xa9", 0x800, "", dos, 936, L"caf\u00e9"},
        {"flagged but not UTF-8", "\x8e\xab", 0x800, "", unix, 437, std::nullopt},
        {"GBK on a Chinese system", gbk, 0, "", dos, 936, L"\u8d44\u6e90/\u8bf4\u660e.txt"},
        {"GBK from a Unix tool", gbk, 0, "", unix, 936, L"\u8d44\u6e90/\u8bf4\u660e.txt"},
        {"GBK on a Western system", gbk, 0, "", ntfs, 1252,
         L"\u00d7\u00ca\u00d4\u00b4/\u00cb\u00b5\u00c3\u00f7.txt"},
        {"GBK that is also UTF-8", "\xcd\xbc/1.txt", 0, "", dos, 936, L"\u56fe/1.txt"},
        {"Windows bytes stand in the page", "caf\xc3\xa9", 0, "", dos, 1252, L"caf\u00c3\u00a9"},
        {"Unix tools write UTF-8", "caf\xc3\xa9", 0, "", unix, 1252, L"caf\u00e9"},
        {"code page 437", "\x8e\xab.txt", 0, "", dos, 437, L"\u00c4\u00bd.txt"},
        {"code page 437 high end", "\x80\xff", 0, "", dos, 437, L"\u00c7\u00a0"},
        {"not GBK but UTF-8", "\xe4\xb8\xad", 0, "", dos, 936, L"\u4e2d"},
        {"neither GBK nor UTF-8", "a\x81", 0, "", dos, 936, std::nullopt},
        {"Unicode Path field", "\x8e.txt", 0, field, dos, 936, L"\u4e2d.txt"},
        {"stale Unicode Path field", "\x8f.txt", 0, field, dos, 437, L"\u00c5.txt"},
    };
    // Per the rows, flag 0x800 means UTF-8, and a flagged name that is not UTF-8 is refused.
    // Without the flag, a matching Unicode Path field wins, a Unix made-by favours UTF-8, and
    // otherwise the given code page decodes the bytes. With page 936, the decoder falls back to
    // UTF-8 and refuses a name that is neither.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(zip::decode_zip_name(r.raw, r.flags, r.extra, r.made_by, r.code_page), r.expected);
    }
}

TEST(EntryName, Utf8IsDecodedStrictly)
{
    // UTF-16 on every system: a surrogate pair beyond the first plane.
    EXPECT_EQ(zip::decode_utf8("\xf0\x9f\x98\x80"), (std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}));
    // Each bad sequence must yield nullopt rather than a replacement character or a partial
    // string.
    for (const char* bad :
         {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4\xb8", "\x80"})
        EXPECT_FALSE(zip::decode_utf8(bad).has_value()) << testing::PrintToString(std::string(bad));
}

}  // namespace
