// Addresses and query text from servers and command lines: URL parsing and
// redirect resolution, number fields of the HTTP framing, and the URL coding
// and splitting helpers, the QoS report's value coding.

#include "foundation/str_util.h"
#include "net/http_parser.h"
#include "server_config/qos_format.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string base = in.ConsumeRandomLengthString(256);
    const std::string text = in.ConsumeRemainingBytesAsString();

    https::url_t url;
    if (https::parse_url(text, url)) {
        // Any address parse_url accepts must come with a path and without its fragment.
        fuzz::check(!url.path.empty(), "a parsed address has a path");
        fuzz::check(url.path.find('#') == std::string::npos, "the fragment is dropped");
    }
    // Whatever the resolver produces is parsed again, so its output is always run through the
    // parser.
    const std::string resolved = https::resolve_location(base, text);
    https::url_t again;
    (void)https::parse_url(resolved, again);

    // Both number parsers write into the same variable. Their results are ignored; only crashes
    // and sanitizer findings count.
    std::uint64_t n = 0;
    (void)https::parse_content_length(text, n);
    (void)https::parse_chunk_size(text, n);

    const std::string decoded = str_util::url_decode(text);
    fuzz::check(decoded.size() <= text.size(), "decoding never grows the text");
    // c_str() stops at the first NUL, so the round trip is checked against the text up to that
    // point.
    const std::string upto_nul(text.c_str());
    const std::string encoded = str_util::url_encode(text);
    // Texts containing tab, CR, LF, VT or FF are left out of the round-trip check.
    if (upto_nul.find_first_of("\t\r\n\v\f") == std::string::npos)
        fuzz::check(str_util::url_decode(encoded) == upto_nul, "decoding undoes encoding");

    const auto pieces = str_util::split(text, base);
    // An empty separator or an empty text is not checked for joining.
    if (!base.empty() && !text.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i)
            joined += (i ? base : std::string()) + pieces[i];
        fuzz::check(joined == text, "the pieces join back to the text");
    }
    (void)str_util::split_to_map(text, "&", "=");

    // Unlike the round trip above, this one covers the whole text, NULs and whitespace included.
    const std::string qos_value = qos::encode_value(text);
    fuzz::check(
        qos_value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") ==
            std::string::npos,
        "a report value holds only unreserved characters and escapes");
    fuzz::check(str_util::url_decode(qos_value) == text, "a report value decodes back");
    return 0;
}
