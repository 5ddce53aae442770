// Adds a certificate (PEM or DER file) to the current user's Root store of the
// Wine prefix it runs in: trust_ca <cert>. Tests trust their throw-away CA
// this way, inside their own prefix only.

#include "tools/tool_io.h"

#include <windows.h>

#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        tool_io::err("usage: trust_ca <cert.pem|cert.der>");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (raw.empty()) {
        tool_io::err("cannot read certificate");
        return 3;
    }
    std::vector<BYTE> der;
    if (raw.find("-----BEGIN") != std::string::npos) {
        DWORD n = 0;
        if (!CryptStringToBinaryA(raw.c_str(), static_cast<DWORD>(raw.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &n, nullptr, nullptr)) {
            tool_io::err("bad PEM");
            return 3;
        }
        der.resize(n);
        CryptStringToBinaryA(raw.c_str(), static_cast<DWORD>(raw.size()), CRYPT_STRING_BASE64HEADER,
                             der.data(), &n, nullptr, nullptr);
        der.resize(n);
    } else {
        der.assign(raw.begin(), raw.end());
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) {
        tool_io::err("cannot open the Root store");
        return 3;
    }
    const BOOL ok =
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    if (!ok) {
        tool_io::err("adding the certificate failed");
        return 3;
    }
    return 0;
}
