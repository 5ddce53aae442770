#pragma once
// MD5 (RFC 1321) with a lowercase hexadecimal digest.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

class md5 {
public:
    md5() = default;

    void update(const unsigned char* data, unsigned len);
    void update(std::string_view text)
    {
        update(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
    }

    // 32 lowercase hex digits of everything added so far. Finishes a copy, so
    // more data may follow and a repeated call gives the same text.
    std::string hexdigest() const;

private:
    void transform(const unsigned char block[64]);

    std::array<std::uint32_t, 4> state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::uint64_t bit_count_ = 0;
    std::array<unsigned char, 64> buffer_ = {};  // input not yet transformed
};

}  // namespace utils
