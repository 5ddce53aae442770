// A command ring in memory that another process wrote: any header and any
// frames. Reads and writes stay inside the mapping, terminate, and never hand
// out more text than was published.

#include "connectors/ring.h"
#include "connectors/send_queue.h"
#include "tests/fuzz/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto reserve = in.ConsumeIntegralInRange<std::uint32_t>(0, 8);
    const auto scratch_size = in.ConsumeIntegralInRange<std::size_t>(0, 300);
    const auto ops = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 32));
    const std::vector<std::uint8_t> image = in.ConsumeRemainingBytes<std::uint8_t>();

    // The mapping, exactly as large as the image and 4-byte aligned, so that
    // AddressSanitizer sees any access past it.
    const std::size_t words = (image.size() + 3) / 4;
    auto mem = std::make_unique<std::uint32_t[]>(words == 0 ? 1 : words);
    if (!image.empty())
        std::memcpy(mem.get(), image.data(), image.size());
    auto* bytes = reinterpret_cast<std::byte*>(mem.get());
    pipe::ring r({bytes, image.size()}, reserve);
    pipe::send_queue queue(4, 256);

    std::vector<char> scratch(scratch_size);
    for (std::uint8_t op : ops) {
        switch (op % 4) {
            case 0:
            case 1: {
                std::string_view text;
                std::string error;
                const std::uint32_t before = r.unread();
                const pipe::ring_status s = r.read(scratch, text, error);
                if (s == pipe::ring_status::ok) {
                    fuzz::check(text.size() + pipe::ring::length_size < before + 1,
                                "a text comes from what was published");
                    fuzz::check(text.size() < scratch.size(), "a text fits the scratch with its terminator");
                    fuzz::check(text.data() == scratch.data(), "a text lies in the scratch");
                }
                if (s == pipe::ring_status::bad_frame)
                    fuzz::check(r.unread() == 0, "after a bad frame everything published is dropped");
                break;
            }
            case 2: {
                const std::string text(op / 4, 'x');
                (void)queue.send(r, text);
                break;
            }
            case 3:
                (void)queue.flush(r);
                break;
        }
        fuzz::check(r.unread() < (r.capacity() == 0 ? 1 : r.capacity()), "unread stays below the capacity");
    }
    return 0;
}
