// A server's response as the client reads it: status line and headers, the
// body's framing (length, chunks, until close) and its gzip/zlib coding. The
// outcome may not depend on how the bytes were split into reads.

#include "net/content_decoder.h"
#include "net/http_parser.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Everything one parse shows from outside. The two parses of the same bytes are compared field by
// field.
struct outcome {
    https::http_parser::state state = https::http_parser::state::more;
    std::string error;
    int status = 0;
    https::header_list headers;
    std::string body;
    bool compressed = false;
};

// Feeds `wire` in the pieces given by `cuts`, each cut clamped to the bytes that remain, then
// feeds the rest in one call. With 10 bytes and cuts {4, 64}, the feeds are 4, 6 and 0 bytes, so
// zero-length feeds are exercised too.
outcome parse(const std::string& wire, const std::vector<std::size_t>& cuts, bool head, bool close_at_end)
{
    outcome o;
    https::response_t resp;
    https::http_parser parser(resp, head);
    // The sink accepts every chunk and appends it, so the whole body is kept for comparison.
    const auto sink = [&](const char* d, std::size_t n) {
        o.body.append(d, n);
        return true;
    };
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        const std::size_t n = std::min(cut, wire.size() - at);
        parser.feed(wire.data() + at, n, sink);
        at += n;
    }
    parser.feed(wire.data() + at, wire.size() - at, sink);
    // finish() tells the parser the connection closed. A body framed by the close only ends there,
    // so state and error can depend on this bit.
    if (close_at_end)
        parser.finish();
    o.state = parser.current();
    o.error = parser.error();
    o.status = resp.status;
    o.headers = resp.headers;
    o.compressed = parser.compressed();
    // Checks that the parser's own byte count matches the bytes the sink received for every split.
    fuzz::check(parser.body_bytes() == o.body.size(), "body_bytes counts what reached the sink");
    return o;
}

struct decoded {
    int result = https::content_decoder::ok;
    bool finished = false;
    std::string out;
};

// Runs the content decoder over `body`, split by `cuts` in the same way as parse.
decoded decode(const std::string& body, const std::vector<std::size_t>& cuts)
{
    decoded d;
    https::content_decoder decoder;
    const auto sink = [&](const char* p, std::size_t n) {
        d.out.append(p, n);
        return true;
    };
    std::size_t at = 0;
    auto feed = [&](std::size_t n) {
        const int r = decoder.feed(body.data() + at, n, sink);
        at += n;
        // Only the first non-ok result is kept, so a later feed that returns ok cannot hide an
        // earlier failure.
        if (d.result == https::content_decoder::ok)
            d.result = r;
    };
    for (std::size_t cut : cuts)
        feed(std::min(cut, body.size() - at));
    feed(body.size() - at);
    d.finished = decoder.finished();
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool head = in.ConsumeBool();
    const bool close_at_end = in.ConsumeBool();
    // Up to 8 cut sizes of 0 to 64 bytes each are consumed before the wire bytes, so the same
    // input always gives the same splits.
    std::vector<std::size_t> cuts(in.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (auto& c : cuts)
        c = in.ConsumeIntegralInRange<std::size_t>(0, 64);
    const std::string wire = in.ConsumeRemainingBytesAsString();

    // An empty cut list means a single feed of the whole wire, which is the reference for the
    // split run.
    const outcome whole = parse(wire, {}, head, close_at_end);
    const outcome pieces = parse(wire, cuts, head, close_at_end);
    fuzz::check(whole.state == pieces.state, "the parse state does not depend on the reads");
    fuzz::check(whole.error == pieces.error, "the parse error does not depend on the reads");
    fuzz::check(whole.status == pieces.status && whole.headers == pieces.headers,
                "the header block does not depend on the reads");
    fuzz::check(whole.body == pieces.body, "the body does not depend on the reads");

    // The body through the content decoder, whole and in pieces.
    const decoded one = decode(whole.body, {});
    const decoded many = decode(whole.body, cuts);
    // Only ok against not-ok is compared, not the exact error code, because the point at which a
    // failure is noticed may depend on the split.
    fuzz::check((one.result == https::content_decoder::ok) == (many.result == https::content_decoder::ok),
                "a decoding failure does not depend on the pieces");
    // Output and end of stream are compared only when decoding succeeded, since how much was
    // written before a failure may depend on the pieces.
    if (one.result == https::content_decoder::ok) {
        fuzz::check(one.finished == many.finished, "the end of the stream does not depend on the pieces");
        fuzz::check(one.out == many.out, "the decoded body does not depend on the pieces");
    }

    // Bytes straight into the decoder, whole and in pieces.
    const decoded raw_one = decode(wire, {});
    const decoded raw_many = decode(wire, cuts);
    fuzz::check(
        (raw_one.result == https::content_decoder::ok) == (raw_many.result == https::content_decoder::ok),
        "a decoding failure does not depend on the pieces");
    // Here only the output is compared. Whether the stream finished is not checked for raw input.
    if (raw_one.result == https::content_decoder::ok)
        fuzz::check(raw_one.out == raw_many.out, "the decoded bytes do not depend on the pieces");
    return 0;
}
