#include "foundation/md5.h"

#include "foundation/str_util.h"

namespace utils {

// The software MD5 of mbedTLS fails on no input; its results are not checked.
md5::md5()
{
    mbedtls_md5_init(&ctx_);
    mbedtls_md5_starts(&ctx_);
}

md5::~md5()
{
    mbedtls_md5_free(&ctx_);
}

md5::md5(const md5& other)
{
    mbedtls_md5_init(&ctx_);
    mbedtls_md5_clone(&ctx_, &other.ctx_);
}

md5& md5::operator=(const md5& other)
{
    if (this != &other)
        mbedtls_md5_clone(&ctx_, &other.ctx_);
    return *this;
}

void md5::update(const unsigned char* data, unsigned len)
{
    if (len > 0)
        mbedtls_md5_update(&ctx_, data, len);
}

std::string md5::hexdigest() const
{
    md5 copy(*this);
    unsigned char digest[16];
    mbedtls_md5_finish(&copy.ctx_, digest);
    return str_util::hex(digest, sizeof digest);
}

}  // namespace utils
