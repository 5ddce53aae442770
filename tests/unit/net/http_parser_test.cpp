/*
 * Checks parse_url, resolve_location and the strict number parsers, then the incremental
 * http_parser and the content_decoder. parse feeds a response in fixed pieces while the parser
 * reports more, then calls finish to stand for the connection closing. decode wires the parser's
 * body sink into a content_decoder, as the client chain does, so a decoder failure stops the
 * framing. Framing rows run whole, in 7-byte pieces and in 1-byte pieces, so no result may depend
 * on where a read ends.
 */
#include "net/http_parser.h"
#include "net/content_decoder.h"
#include "tests/unit/support/gzip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using https::http_parser;

// Per the rows, the scheme matches in any case, the port defaults to 80 or 443, the fragment is
// dropped while the query stays, and a missing path becomes "/". A URL with another scheme is kept
// whole as the path, with an empty host and port 80.
TEST(ParseUrl, SplitsAddresses)
{
    struct row {
        const char* url;
        bool https;
        const char* host;
        const char* port;
        const char* path;
    } rows[] = {
        {"http://H/a?b=1#frag", false, "H", "80", "/a?b=1"},
        {"https://H", true, "H", "443", "/"},
        {"HTTPS://h.example:8443/x/y", true, "h.example", "8443", "/x/y"},
        {"http://h:81", false, "h", "81", "/"},
        {"http://h?q=1", false, "h", "80", "/?q=1"},
        {"ftp://h/x", false, "", "80", "ftp://h/x"},  // another scheme reads as a path
        {"/relative/only", false, "", "80", "/relative/only"},
    };
    for (const auto& r : rows) {
        https::url_t u;
        ASSERT_TRUE(https::parse_url(r.url, u)) << r.url;
        EXPECT_EQ(u.https, r.https) << r.url;
        EXPECT_EQ(u.host, r.host) << r.url;
        EXPECT_EQ(u.port, r.port) << r.url;
        EXPECT_EQ(u.path, r.path) << r.url;
    }
}

TEST(ParseUrl, RefusesWhatWouldBreakTheRequestLine)
{
    https::url_t u;
    // Each refused URL holds a space, CR/LF, a control byte or DEL that would split or end the
    // request line, as the injected header shows.
    for (const char* bad :
         {"", "http://h/a b", "http://h/a\r\nX-Injected: 1", "http://h/\x01", "http://h/\x7f"})
        EXPECT_FALSE(https::parse_url(bad, u)) << bad;
}

TEST(ResolveLocation, FollowsReferenceResolution)
{
    // An absolute location replaces the base, "//" keeps only the scheme, and "/" keeps scheme,
    // host and port. A relative name replaces the last segment, and dot segments collapse without
    // climbing above the root. "?new" swaps only the query, a base with no path counts as "/", and
    // the fragment is dropped.
    struct row {
        const char* base;
        const char* location;
        const char* expected;
    } rows[] = {
        {"http://a.example:81/d/e/f?q", "https://b.example/x", "https://b.example/x"},
        {"https://a.example/d/e", "//c.example/p", "https://c.example/p"},
        {"http://a.example:81/d/e/f?q", "/abs?x=1", "http://a.example:81/abs?x=1"},
        {"http://a.example/d/e/f", "g", "http://a.example/d/e/g"},
        {"http://a.example/d/e/f", "./g/h", "http://a.example/d/e/g/h"},
        {"http://a.example/d/e/f", "../g", "http://a.example/d/g"},
        {"http://a.example/d/e/f", "../../../../g", "http://a.example/g"},
        {"http://a.example/d/e/f?old", "?new", "http://a.example/d/e/f?new"},
        {"http://a.example", "g", "http://a.example/g"},
        {"http://a.example/d/", "g#frag", "http://a.example/d/g"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(https::resolve_location(r.base, r.location), r.expected) << r.base << " + " << r.location;
}

TEST(NumberParsing, ContentLengthIsStrictAndSixtyFourBit)
{
    std::uint64_t v = 0;
    EXPECT_TRUE(https::parse_content_length("0", v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(https::parse_content_length(" 5000000000 ", v));
    EXPECT_EQ(v, 5000000000ull);
    EXPECT_TRUE(https::parse_content_length("18446744073709551615", v));
    EXPECT_EQ(v, UINT64_MAX);
    // Only decimal digits are accepted, with spaces around them but no sign, inner space or 0x.
    // 18446744073709551615 passes, and one more overflows and is refused rather than wrapping.
    for (const char* bad : {"", " ", "-1", "+5", "12abc", "1 2", "0x10", "18446744073709551616"})
        EXPECT_FALSE(https::parse_content_length(bad, v)) << bad;
}

TEST(NumberParsing, ChunkSizeIsStrictHex)
{
    std::uint64_t v = 0;
    struct row {
        const char* line;
        std::uint64_t value;
    } good[] = {{"5", 5},
                {"1a", 26},
                {"FF", 255},
                {"0", 0},
                {"10;name=value", 16},
                {"10 ; ext", 16},
                {"100000000", 0x100000000ull},
                {"ffffffffffffffff", UINT64_MAX}};
    for (const auto& r : good) {
        EXPECT_TRUE(https::parse_chunk_size(r.line, v)) << r.line;
        EXPECT_EQ(v, r.value) << r.line;
    }
    // Hex digits in either case are accepted, and anything after ";" is ignored.
    // "10000000000000000" is 17 digits, equal to 2^64, so it is refused, as is a line that starts
    // with ";".
    for (const char* bad : {"", "zz", ";ext", "-5", "5x", "1 2", "10000000000000000"})
        EXPECT_FALSE(https::parse_chunk_size(bad, v)) << bad;
}

// Feeds a whole response in pieces of `piece` bytes, then the end of the stream
// when the parser still wants more.
struct parse_result {
    http_parser::state state;
    https::response_t resp;
    std::string body;  // as it left the transfer framing
    std::string error;
};

// With close_at_end false the stream stays open, so a parser still waiting for bytes ends in state
// more.
parse_result parse(const std::string& text, std::size_t piece, bool close_at_end = true)
{
    parse_result r;
    http_parser p(r.resp);
    const http_parser::body_sink sink = [&](const char* d, std::size_t n) {
        r.body.append(d, n);
        return true;
    };
    // Feeding stops as soon as the parser leaves more, so bytes after a done or failed response
    // are never handed to it.
    for (std::size_t off = 0; off < text.size() && p.current() == http_parser::state::more; off += piece)
        p.feed(text.data() + off, std::min(piece, text.size() - off), sink);
    // finish stands for the peer closing: it ends an until-close body and turns a cut header or
    // body into failed.
    if (close_at_end)
        p.finish();
    r.state = p.current();
    r.error = p.error();
    return r;
}

TEST(HttpParser, FramingTable)
{
    using S = http_parser::state;
    // Rows cover each way a body ends, chunked winning over Content-Length, a skipped 100
    // response, bare LF lines, and each truncation or malformed field with its exact message. A
    // failed body keeps what was passed before the fault, such as "he" for a chunk that overruns
    // its size.
    struct row {
        const char* name;
        std::string text;
        S state;
        int status;
        std::string body;
        std::string error;
    } rows[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", S::done, 200, "hello", ""},
        {"length then more bytes", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789abcd", S::done,
         200, "0123456789", ""},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", S::done, 200, "", ""},
        {"until close", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nall of it", S::done, 200, "all of it", ""},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", S::done, 204, "", ""},
        {"chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n",
         S::done, 200, "hello world", ""},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: gzip, "
         "Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         S::done, 200, "hello", ""},
        {"interim 100", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         S::done, 200, "ok", ""},
        {"status without reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", S::done, 200, "x", ""},
        {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", S::done, 200, "ok", ""},
        {"short length body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123", S::failed, 200, "0123",
         "incomplete body: connection closed after 4 of 10 bytes"},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", S::failed,
         200, "hello", "incomplete body: connection closed before the last chunk"},
        {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", S::failed,
         200, "hel", "incomplete body: connection closed before the last chunk"},
        {"header cut", "HTTP/1.1 200 OK\r\nContent-Le", S::failed, 200, "",
         "incomplete response: connection closed before the end of the header"},
        {"nothing at all", "", S::failed, 0, "",
         "incomplete response: connection closed before the end of the header"},
        {"non-hex chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", S::failed, 200, "",
         "invalid response: bad chunk size"},
        {"chunk data longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n", S::failed, 200, "he",
         "invalid response: bad chunk end"},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nx", S::failed, 200, "",
         "invalid response: bad Content-Length"},
        {"overflowing length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nx",
         S::failed, 200, "", "invalid response: bad Content-Length"},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
         S::failed, 200, "", "invalid response: bad Content-Length"},
        {"not a status line", "SSH-2.0-OpenSSH\r\n\r\n", S::failed, 0, "",
         "invalid response: bad status line"},
    };
    for (const auto& r : rows) {
        // text.size() + 1 delivers the whole response in one feed.
        for (std::size_t piece : {r.text.size() + 1, std::size_t{7}, std::size_t{1}}) {
            const auto got = parse(r.text, piece);
            SCOPED_TRACE(std::string(r.name) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(got.state, r.state);
            EXPECT_EQ(got.resp.status, r.status);
            EXPECT_EQ(got.body, r.body);
            EXPECT_EQ(got.error, r.error);
        }
    }
}

TEST(HttpParser, LengthsBeyondFourGigabytesAreKept)
{
    // 6000000000 is larger than 2^32 = 4294967296, and the stream is left open after 3 body bytes,
    // so the parser stays in more and the full length must survive without truncation.
    const auto got = parse("HTTP/1.1 200 OK\r\nContent-Length: 6000000000\r\n\r\nabc", 100, false);
    EXPECT_EQ(got.state, http_parser::state::more);
    EXPECT_EQ(got.resp.content_length, 6000000000ull);
}

TEST(HttpParser, HeaderBlockIsBounded)
{
    std::string text = "HTTP/1.1 200 OK\r\n";
    // Each filler line adds 10 + 100 + 2 = 112 bytes until the block passes max_header_bytes; the
    // blank line that would end the header is never sent.
    while (text.size() <= http_parser::max_header_bytes)
        text += "X-Filler: " + std::string(100, 'a') + "\r\n";
    // 4096-byte pieces and one whole feed must fail alike, so the limit holds across feeds as well
    // as within one.
    for (std::size_t piece : {std::size_t{4096}, text.size()}) {
        const auto got = parse(text, piece, false);
        EXPECT_EQ(got.state, http_parser::state::failed);
        EXPECT_EQ(got.error, "invalid response: header block too large");
    }
    // One endless line is bounded the same way.
    const auto endless =
        parse("HTTP/1.1 200 OK\r\nX: " + std::string(http_parser::max_header_bytes, 'b'), 1000, false);
    EXPECT_EQ(endless.error, "invalid response: header block too large");
    // So is an endless chunk-size line.
    const auto chunk = parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                 std::string(2 * http_parser::max_chunk_line, '1'),
                             1000, false);
    // A chunk-size line twice max_chunk_line long is reported as a bad chunk size, not as an
    // oversized header.
    EXPECT_EQ(chunk.error, "invalid response: bad chunk size");
}

TEST(HttpParser, RepeatedHeaderKeepsFirstPlaceAndLastValue)
{
    // "a" matches "A" case-insensitively, so it overwrites the value but keeps A's first place and
    // spelling. The value is trimmed of surrounding spaces, which leaves three headers.
    const auto got =
        parse("HTTP/1.1 404 Not Found\r\nA: 1\r\nB: 2\r\na:  3 \r\nContent-Length: 0\r\n\r\n", 1000);
    EXPECT_EQ(got.resp.status_text, "Not Found");
    ASSERT_EQ(got.resp.headers.size(), 3u);
    EXPECT_EQ(got.resp.headers[0].first, "A");
    EXPECT_EQ(got.resp.headers[0].second, "3");
    EXPECT_EQ(got.resp.headers[1].first, "B");
}

constexpr std::size_t content_decoder_out()
{
    return https::content_decoder::out_size;
}

// The client's own chain: framing, then gzip decoding.
std::string decode(const std::string& text, std::size_t split, int* decoder_result, bool* framing_done)
{
    https::response_t resp;
    http_parser p(resp);
    https::content_decoder dec;
    std::string out;
    *decoder_result = 0;
    // Returning false whenever the decoder reports nonzero makes the parser stop passing body
    // bytes.
    const http_parser::body_sink sink = [&](const char* d, std::size_t n) {
        *decoder_result = dec.feed(d, n, [&](const char* o, std::size_t m) {
            out.append(o, m);
            return true;
        });
        return *decoder_result == 0;
    };
    // The first feed may be empty (split 0) or the whole text, and the rest is fed only if the
    // parser still wants more. Success needs both framing done and the decoder finished, so a gzip
    // stream cut short is caught.
    p.feed(text.data(), split, sink);
    if (p.current() == http_parser::state::more)
        p.feed(text.data() + split, text.size() - split, sink);
    *framing_done = p.current() == http_parser::state::done && dec.finished();
    return out;
}

TEST(ContentDecoder, GzipSplitAtEveryOffset)
{
    std::string plain;
    for (int i = 0; i < 3000; ++i)
        plain += "line " + std::to_string(i * 7919 % 1000) + "\n";
    const std::string packed = test_support::gzip(plain);
    ASSERT_LT(packed.size(), plain.size());

    std::string chunked;
    // The chunked form cuts the gzip bytes into 97-byte chunks, the last one possibly shorter,
    // each preceded by a hex size line.
    for (std::size_t off = 0; off < packed.size(); off += 97) {
        const std::string part = packed.substr(off, 97);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        chunked += size + part + "\r\n";
    }
    const std::string responses[] = {
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) +
            "\r\n\r\n" + packed,
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked +
            "0\r\n\r\n",
    };
    for (const auto& text : responses) {
        // Every split from 0 to the full length is tried, so the headers, chunk lines, CRLFs and
        // gzip header are each cut at every byte.
        for (std::size_t split = 0; split <= text.size(); ++split) {
            int result = -1;
            bool done = false;
            const std::string out = decode(text, split, &result, &done);
            ASSERT_EQ(result, 0) << "split at " << split;
            ASSERT_TRUE(done) << "split at " << split;
            ASSERT_EQ(out, plain) << "split at " << split;
        }
    }
}

TEST(ContentDecoder, NoProgressIsNotAFailure)
{
    // Stored blocks inflate byte for byte: a piece that ends where the output
    // buffer fills leaves the next inflate call nothing to do (Z_BUF_ERROR),
    // which only means "more input".
    const std::string plain = std::string(3 * content_decoder_out(), 'p');
    const std::string packed = test_support::gzip(plain, 0);
    const std::size_t first = 10 + 5 + content_decoder_out();  // gzip header, block header, one buffer
    https::content_decoder dec;
    std::string out;
    const auto sink = [&](const char* d, std::size_t m) {
        out.append(d, m);
        return true;
    };
    ASSERT_EQ(dec.feed(packed.data(), first, sink), 0);
    EXPECT_EQ(out.size(), content_decoder_out());
    ASSERT_EQ(dec.feed(packed.data() + first, packed.size() - first, sink), 0);
    EXPECT_TRUE(dec.finished());
    EXPECT_TRUE(out == plain);
}

TEST(ContentDecoder, CorruptStreamIsADataError)
{
    std::string packed = test_support::gzip(std::string(5000, 'x'));
    // Byte 12 lies past the 10-byte gzip header, so the flipped bits land in the compressed
    // stream.
    packed[12] = static_cast<char>(packed[12] ^ 0x55);
    https::content_decoder dec;
    const int r = dec.feed(packed.data(), packed.size(), [](const char*, std::size_t) { return true; });
    EXPECT_EQ(r, https::content_decoder::data_error);
}

TEST(ContentDecoder, ZlibHeaderIsAcceptedAndSinkCanAbort)
{
    const std::string plain(100000, 'z');
    // compress writes a zlib-wrapped stream rather than gzip; compressBound sizes the buffer, and
    // n is then cut to the bytes written.
    uLongf n = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(n, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
             static_cast<uLong>(plain.size()));
    packed.resize(n);

    https::content_decoder dec;
    std::string out;
    EXPECT_EQ(dec.feed(packed.data(), packed.size(),
                       [&](const char* d, std::size_t m) {
                           out.append(d, m);
                           return true;
                       }),
              0);
    EXPECT_TRUE(dec.finished());
    EXPECT_EQ(out, plain);

    https::content_decoder stop;
    // A sink that refuses its first output makes feed return aborted.
    EXPECT_EQ(stop.feed(packed.data(), packed.size(), [](const char*, std::size_t) { return false; }),
              https::content_decoder::aborted);
}

}  // namespace
