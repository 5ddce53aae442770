#pragma once
// gzip / zlib content decoding of a response body, streamed piece by piece.

#include <zlib.h>

#include <cstddef>
#include <functional>

namespace https {

class content_decoder {
public:
    enum result { ok = 0, init_failed = 1, data_error = 2, inflate_failed = 3, aborted = 4 };
    using sink_fn = std::function<bool(const char* data, std::size_t len)>;

    static constexpr std::size_t out_size = 16384;

    content_decoder() = default;
    content_decoder(const content_decoder&) = delete;
    content_decoder& operator=(const content_decoder&) = delete;
    ~content_decoder();

    // Inflates the next compressed piece into sink (zlib or gzip header detected).
    int feed(const char* data, std::size_t len, const sink_fn& sink);
    bool started() const { return started_; }
    // True once the compressed stream reached its end.
    bool finished() const { return finished_; }

private:
    void release();

    bool started_ = false;
    bool live_ = false;
    bool finished_ = false;
    z_stream zs_{};
};

}  // namespace https
