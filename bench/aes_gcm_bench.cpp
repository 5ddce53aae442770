// The speed limit of an HTTPS download: how fast the linked mbedTLS build
// itself decrypts and authenticates AES-256-GCM, in records shaped like a
// TLS 1.3 download's (16 KiB of data, 12-byte nonce, 5-byte header as
// additional data, 16-byte tag).
//   aes_gcm_bench [MiB]   (default 256)
// Prints one line: "mib=<n> seconds=<s> mib_per_s=<r> result=<ok|text>".

#include <mbedtls/gcm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    const long mib = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 256;
    if (mib <= 0) {
        std::fprintf(stderr, "usage: aes_gcm_bench [MiB]\n");
        return 2;
    }
    constexpr std::size_t record = 16384;
    unsigned char key[32];
    unsigned char nonce[12];
    unsigned char header[5] = {0x17, 0x03, 0x03, 0x40, 0x11};
    for (unsigned i = 0; i < sizeof key; ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    for (unsigned i = 0; i < sizeof nonce; ++i)
        nonce[i] = static_cast<unsigned char>(i * 13 + 5);
    std::vector<unsigned char> plain(record), sealed(record), opened(record);
    for (std::size_t i = 0; i < record; ++i)
        plain[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
    unsigned char tag[16];

    mbedtls_gcm_context gcm;
    mbedtls_gcm_init(&gcm);
    int r = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256);
    if (r == 0)
        r = mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, record, nonce, sizeof nonce, header,
                                      sizeof header, plain.data(), sealed.data(), sizeof tag, tag);
    // One record first: the result must be right before its speed counts.
    if (r == 0)
        r = mbedtls_gcm_auth_decrypt(&gcm, record, nonce, sizeof nonce, header, sizeof header, tag,
                                     sizeof tag, sealed.data(), opened.data());
    if (r == 0 && opened != plain)
        r = -1;

    const long records = mib * (1024 * 1024 / static_cast<long>(record));
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; r == 0 && i < records; ++i)
        r = mbedtls_gcm_auth_decrypt(&gcm, record, nonce, sizeof nonce, header, sizeof header, tag,
                                     sizeof tag, sealed.data(), opened.data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    mbedtls_gcm_free(&gcm);

    std::printf("mib=%ld seconds=%.3f mib_per_s=%.1f result=%s\n", mib, seconds,
                seconds > 0 ? static_cast<double>(mib) / seconds : 0.0, r == 0 ? "ok" : "decrypt failed");
    return r == 0 ? 0 : 1;
}
