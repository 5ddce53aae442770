#pragma once
// MD5 (RFC 1321) with a lowercase hexadecimal digest, over mbedTLS's.

#include <mbedtls/md5.h>

#include <string>
#include <string_view>

namespace utils {

class md5 {
public:
    md5();
    ~md5();
    md5(const md5& other);
    md5& operator=(const md5& other);

    void update(const unsigned char* data, unsigned len);
    void update(std::string_view text)
    {
        update(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
    }

    // 32 lowercase hex digits of everything added so far. Finishes a copy, so
    // more data may follow and a repeated call gives the same text.
    std::string hexdigest() const;

private:
    mbedtls_md5_context ctx_;
};

}  // namespace utils
