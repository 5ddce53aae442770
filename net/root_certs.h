#pragma once
// The Windows root certificate store (system and current user), loaded once
// into an mbedTLS chain that every TLS connection verifies against.

#include <mbedtls/x509_crt.h>

namespace https {

// Never null; an empty chain (nothing loaded) makes every verification fail.
mbedtls_x509_crt* root_certs();

}  // namespace https
