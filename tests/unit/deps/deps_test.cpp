// The cross-built third-party libraries link and work under Wine.
#include <gtest/gtest.h>

#include <lzma7z/7z.h>
#include <lzma7z/7zCrc.h>
#include <mbedtls/aes.h>
#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <mbedtls/version.h>
// iowin32.h relies on unzip.h before it.
#include <minizip/unzip.h>

#include <minizip/iowin32.h>
#include <psa/crypto.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <string>

// psa_crypto_init must succeed before the PSA API is used. The threading options are checked at
// compile time but reported as a test failure, so the other checks still run.
TEST(Dependencies, MbedTlsIsThreadedAndComputes)
{
    EXPECT_EQ(psa_crypto_init(), PSA_SUCCESS);
    EXPECT_GE(MBEDTLS_VERSION_NUMBER, 0x03060000);
#if !defined(MBEDTLS_THREADING_C) || !defined(MBEDTLS_THREADING_PTHREAD)
    ADD_FAILURE() << "mbedTLS built without threading";
#endif
    // The last argument 0 selects SHA-256 rather than SHA-224. The digest of "abc" is checked by
    // its first and last bytes.
    unsigned char out[32];
    ASSERT_EQ(mbedtls_sha256(reinterpret_cast<const unsigned char*>("abc"), 3, out, 0), 0);
    EXPECT_EQ(out[0], 0xba);
    EXPECT_EQ(out[31], 0xad);
}

// The library's own known-answer tests of the ciphers that TLS downloads run
// on: its AES-NI code is built with its own instruction-set flags.
TEST(Dependencies, MbedTlsAesAndGcmPassTheirSelfTests)
{
#if !defined(MBEDTLS_SELF_TEST)
    GTEST_SKIP() << "mbedTLS built without its self-tests";
#else
    // Argument 0 silences the self-tests' output, and each returns 0 when every known answer
    // matches.
    EXPECT_EQ(mbedtls_aes_self_test(0), 0);
    EXPECT_EQ(mbedtls_gcm_self_test(0), 0);
#endif
}

TEST(Dependencies, MbedTlsWipesMemory)
{
    // Indices 3 to 99996 are wiped, 99994 bytes in all. Finding the first non-zero byte at size
    // minus 3 proves the whole range is zero and both ends untouched.
    std::string secret(100000, 's');
    mbedtls_platform_zeroize(secret.data() + 3, secret.size() - 6);
    EXPECT_EQ(secret.substr(0, 3), "sss");
    EXPECT_EQ(secret.substr(secret.size() - 3), "sss");
    EXPECT_EQ(secret.find_first_not_of('\0', 3), secret.size() - 3);
}

TEST(Dependencies, ZlibRoundTrip)
{
    const std::string text(1000, 'x');
    // compressBound gives the worst-case output size. compress then shrinks packed_len to the real
    // length, which uncompress reads.
    uLongf packed_len = compressBound(static_cast<uLong>(text.size()));
    std::string packed(packed_len, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_len,
                       reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())),
              Z_OK);
    std::string back(text.size(), '\0');
    uLongf back_len = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &back_len,
                         reinterpret_cast<const Bytef*>(packed.data()), packed_len),
              Z_OK);
    EXPECT_EQ(back, text);
}

TEST(Dependencies, MinizipWideOpenOfMissingFileFails)
{
    zlib_filefunc64_def ff;
    // The wide-character Win32 file functions let minizip open a path given as wchar_t.
    fill_win32_filefunc64W(&ff);
    EXPECT_EQ(unzOpen2_64(L"Z:\\no\\such\\archive.zip", &ff), nullptr);
}

TEST(Dependencies, SevenZipReaderInitialises)
{
    // The CRC table must be built before the 7z reader runs, and a freshly initialised database
    // lists no files.
    CrcGenerateTable();
    CSzArEx db;
    SzArEx_Init(&db);
    EXPECT_EQ(db.NumFiles, 0u);
}

TEST(Dependencies, NlohmannParsesWithoutExceptions)
{
    // With no callback and exceptions off, bad input yields a discarded value instead of a throw.
    const auto j = nlohmann::json::parse("{\"a\": [1, 2]}", nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["a"][1], 2);
    EXPECT_TRUE(nlohmann::json::parse("{bad", nullptr, false).is_discarded());
}
