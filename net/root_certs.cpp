#include "net/root_certs.h"

#include <windows.h>
// needs the types of windows.h
#include <wincrypt.h>

#include <mutex>

namespace https {

namespace {

struct chain {
    mbedtls_x509_crt crt;
    chain() { mbedtls_x509_crt_init(&crt); }
    ~chain() { mbedtls_x509_crt_free(&crt); }
    chain(const chain&) = delete;
    chain& operator=(const chain&) = delete;
};

void load(mbedtls_x509_crt& crt)
{
    // The "ROOT" system store of the current user includes the machine's roots.
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return;
    PCCERT_CONTEXT ctx = nullptr;
    while ((ctx = CertEnumCertificatesInStore(store, ctx)) != nullptr) {
        if (ctx->dwCertEncodingType & X509_ASN_ENCODING)
            mbedtls_x509_crt_parse_der(&crt, ctx->pbCertEncoded,
                                       ctx->cbCertEncoded);  // unparsable ones are skipped
    }
    CertCloseStore(store, 0);
}

}  // namespace

mbedtls_x509_crt* root_certs()
{
    static chain roots;
    static std::once_flag once;
    std::call_once(once, [] { load(roots.crt); });
    return &roots.crt;
}

}  // namespace https
