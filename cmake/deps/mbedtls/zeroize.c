/* mbedTLS's memory wipe (the library's MBEDTLS_PLATFORM_ZEROIZE_ALT). Its
 * default on MinGW i686 is SecureZeroMemory, a loop that stores one byte at a
 * time through a volatile pointer: the library wipes every byte of plaintext
 * that a TLS read hands out, so that loop cost a download a tenth of its
 * decryption time. memset, then an empty asm statement that takes the memory
 * as read, so the compiler must keep the stores (glibc's explicit_bzero does
 * the same). */
#include <stddef.h>
#include <string.h>

void mbedtls_platform_zeroize(void* buf, size_t len);

void mbedtls_platform_zeroize(void* buf, size_t len)
{
    if (len > 0) {
        memset(buf, 0, len);
        __asm__ __volatile__("" : : "r"(buf) : "memory");
    }
}
