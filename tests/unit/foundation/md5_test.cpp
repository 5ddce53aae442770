/*
 * Checks utils::md5, fed through update and read through hexdigest as lowercase hex. The inputs
 * are the RFC 1321 test suite, lengths around the 64-byte block, one input split into chunks of
 * many sizes, and a stream longer than 2^32 bits. Further tests show that copies hash on
 * independently and that hexdigest can be read mid-stream without changing the running state.
 */
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Digest of one string fed in a single update.
std::string md5_of(const std::string& text)
{
    utils::md5 h;
    h.update(text);
    return h.hexdigest();
}

TEST(Md5, Rfc1321SuiteAndBlockBoundaries)
{
    const struct {
        std::string in;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Padding edges: 55 fits the length in the same block, 56 needs another.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
        {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
    };
    // The 119 and 120 cases repeat the 55/56 edge one block later: 119 bytes plus one pad byte
    // plus 8 length bytes is exactly 128.
    for (const auto& c : cases)
        EXPECT_EQ(md5_of(c.in), c.digest) << c.in.size() << " bytes";
}

TEST(Md5, ChunkedInputGivesTheSameDigest)
{
    std::string data;
    // Bytes follow (i * 7 + 3) mod 256; since 7 is odd, every byte value appears, and the input is
    // no run of one character.
    for (int i = 0; i < 1000; ++i)
        data += static_cast<char>((i * 7 + 3) % 256);
    // Chunk sizes fall below, on and above the 64-byte block and the padding edge, and the last
    // feeds the whole input at once.
    for (std::size_t chunk : {1u, 3u, 7u, 55u, 63u, 64u, 65u, 129u, 1000u}) {
        utils::md5 h;
        for (std::size_t pos = 0; pos < data.size(); pos += chunk)
            h.update(data.substr(pos, chunk));
        EXPECT_EQ(h.hexdigest(), "10046f077f2082ac19676b8079f1cb1a") << "chunk " << chunk;
    }
}

TEST(Md5, LargeStreamedInput)
{
    // A million "a"s, then 600 MiB: past 2^32 bits, where a 32-bit length would wrap.
    utils::md5 a;
    const std::string thousand(1000, 'a');
    for (int i = 0; i < 1000; ++i)
        a.update(thousand);
    EXPECT_EQ(a.hexdigest(), "7707d6ae4e027c70eea2a935c2296f21");

    std::string mib(1 << 20, '\0');
    for (std::size_t i = 0; i < mib.size(); ++i)
        mib[i] = static_cast<char>((i * 7 + 3) % 256);
    utils::md5 big;
    // 600 × 1 MiB is 629145600 bytes, or 5033164800 bits, above 2^32 = 4294967296.
    for (int i = 0; i < 600; ++i)
        big.update(mib);
    EXPECT_EQ(big.hexdigest(), "d33f70d065e1d49277ca9c2b5110df48");
}

TEST(Md5, CopiesHashOnIndependently)
{
    utils::md5 a;
    a.update("abc");
    // b starts from a's state; updating b must leave a at "abc".
    utils::md5 b(a);
    b.update("def");
    utils::md5 c;
    // Copy assignment likewise gives c its own state.
    c = b;
    c.update("ghi");
    EXPECT_EQ(a.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(b.hexdigest(), md5_of("abcdef"));
    EXPECT_EQ(c.hexdigest(), md5_of("abcdefghi"));
}

TEST(Md5, HexdigestDoesNotDisturbTheRunningHash)
{
    const std::string all(70, 'x');
    utils::md5 h;
    h.update(all.substr(0, 60));
    // 60 bytes is past the 55-byte padding edge, so the digest pads into a second block, which
    // must not leak into the running state.
    EXPECT_EQ(h.hexdigest(), md5_of(all.substr(0, 60)));
    h.update(all.substr(60));
    EXPECT_EQ(h.hexdigest(), md5_of(all));
    // A repeated call without new data gives the same text.
    EXPECT_EQ(h.hexdigest(), md5_of(all));

    // The same across a block boundary with data pending on both sides.
    const std::string text = "The quick brown fox jumps over the lazy dog, then over the lazy cat as well.";
    utils::md5 g;
    for (char c : text) {
        // Reading before every byte covers every fill level of the pending buffer, including the
        // step across the block boundary.
        g.hexdigest();
        g.update(std::string(1, c));
    }
    EXPECT_EQ(g.hexdigest(), md5_of(text));
    // A widely published reference digest for this sentence.
    EXPECT_EQ(md5_of("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

}  // namespace
