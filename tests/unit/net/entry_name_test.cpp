#include "net/entry_name.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

TEST(EntryName, SafeNamesBecomeRelativePaths)
{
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
        {L"..foo/bar..", L"..foo\\bar.."},  // dots inside a name are fine
        {L"console/con_sole.txt", L"console\\con_sole.txt"},
        {L"COM10", L"COM10"},
        {L"\u4e2d\u6587/\u6587\u4ef6.txt", L"\u4e2d\u6587\\\u6587\u4ef6.txt"},
    };
    for (const auto& r : rows) {
        const auto got = zip::safe_relative_path(r.name);
        ASSERT_TRUE(got.has_value()) << testing::PrintToString(std::wstring(r.name));
        EXPECT_EQ(*got, r.expected);
    }
}

TEST(EntryName, HostileNamesAreRefused)
{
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
        L"x\x01y",
        L"a<b",
        L"a>b",
        L"a|b",
        L"a?b",
        L"a*b",
        L"a\"b",
    };
    for (const wchar_t* n : names)
        EXPECT_FALSE(zip::safe_relative_path(n).has_value()) << testing::PrintToString(std::wstring(n));
}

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

TEST(EntryName, JoinStaysInsideTheDestination)
{
    const std::filesystem::path dst(L"C:\\games\\res");
    const auto ok = zip::join_inside(dst, L"a\\b.txt");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->wstring(), L"C:\\games\\res\\a\\b.txt");
    EXPECT_TRUE(zip::join_inside(L"C:\\games\\res\\", L"a").has_value());
    EXPECT_FALSE(zip::join_inside(dst, L"..\\x").has_value());
    EXPECT_FALSE(zip::join_inside(dst, L"a\\..\\..\\x").has_value());
    EXPECT_FALSE(zip::join_inside(dst, L"D:\\x").has_value());
}

TEST(EntryName, ZipNameDecoding)
{
    // Flagged UTF-8; unflagged valid UTF-8 (Unix tools); code page 437 otherwise.
    EXPECT_EQ(zip::decode_zip_name("caf\xc3\xa9", 0x800, ""), std::wstring(L"caf\u00e9"));
    EXPECT_EQ(zip::decode_zip_name("caf\xc3\xa9", 0, ""), std::wstring(L"caf\u00e9"));
    EXPECT_EQ(zip::decode_zip_name("\x8e\xab.txt", 0, ""), std::wstring(L"\u00c4\u00bd.txt"));
    EXPECT_EQ(zip::decode_zip_name("\x80\xff", 0, ""), std::wstring(L"\u00c7\u00a0"));
    EXPECT_FALSE(zip::decode_zip_name("\x8e\xab", 0x800, "").has_value());

    // Info-ZIP's Unicode Path field: used when its CRC matches the stored name.
    const std::string raw = "\x8e.txt";
    const std::string utf8 = "\xe4\xb8\xad.txt";
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
    std::string field = "\x75\x70";
    const std::size_t size = 5 + utf8.size();
    field += static_cast<char>(size & 0xff);
    field += static_cast<char>(size >> 8);
    field += '\x01';
    for (int k = 0; k < 4; ++k)
        field += static_cast<char>((crc >> (8 * k)) & 0xff);
    field += utf8;
    const std::string extra = std::string("\x55\x54\x05\x00\x03\x01\x02\x03\x04", 9) + field;
    EXPECT_EQ(zip::decode_zip_name(raw, 0, extra), std::wstring(L"\u4e2d.txt"));
    EXPECT_EQ(zip::decode_zip_name("\x8f.txt", 0, extra), std::wstring(L"\u00c5.txt"));  // stale field
}

TEST(EntryName, Utf8IsDecodedStrictly)
{
    EXPECT_EQ(zip::decode_utf8("\xf0\x9f\x98\x80"), std::wstring(L"\U0001F600"));
    for (const char* bad :
         {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4\xb8", "\x80"})
        EXPECT_FALSE(zip::decode_utf8(bad).has_value()) << testing::PrintToString(std::string(bad));
}

}  // namespace
