/*
 * Makes a throwaway certificate authority and one server certificate signed by it, both in memory.
 * The constructor does all the work in a fixed order: the authority's key and self-signed
 * certificate come first, because the server certificate takes its issuer name and signature from
 * them. A failed check throws, and the handles free what was already made.
 */
#include "support/tls/test_authority.h"
#include "support/tls/openssl_handles.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vesk::testing {

namespace {

using Key = OpenSslKey;
using Cert = OpenSslHandle<X509, X509_free>;

Key newKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    checkOpenSsl(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // No configuration database is attached, so `value` has to be complete in itself.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    checkOpenSsl(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// One day of validity from now, signed by `issuerKey` (itself when there is no issuer); a server
// certificate when `names` is set.
Cert newCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
                    const std::string& names) {
    Cert cert(X509_new());
    checkOpenSsl(cert != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starts a minute in the past, so a slightly slower clock still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (names.empty()) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_subject_alt_name, names.c_str());
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // The signature covers all fields, so nothing may be changed after this.
    checkOpenSsl(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

} // namespace

void checkOpenSsl(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

struct TestAuthority::Impl {
    Key caKey;
    Cert ca;
    Key serverKey;
    Cert server;
};

TestAuthority::TestAuthority(const std::string& names) : _impl(std::make_unique<Impl>()) {
    _impl->caKey = newKey();
    _impl->ca = newCertificate(_impl->caKey.get(), "VeskVoice test authority", nullptr, _impl->caKey.get(), 1, "");
    _impl->serverKey = newKey();
    const auto firstName = names.substr(names.find(':') + 1, names.find(',') - names.find(':') - 1);
    _impl->server =
        newCertificate(_impl->serverKey.get(), firstName.c_str(), _impl->ca.get(), _impl->caKey.get(), 2, names);
}

TestAuthority::~TestAuthority() = default;

std::string TestAuthority::caPem() const {
    OpenSslHandle<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    checkOpenSsl(PEM_write_bio_X509(bio.get(), _impl->ca.get()) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO and has no terminator, so it is copied by size before the BIO is
    // freed.
    return std::string(data, static_cast<size_t>(size));
}

// This pointer and the key's below are borrowed: the authority keeps ownership, and callers must
// not free them.
X509* TestAuthority::serverCertificate() const { return _impl->server.get(); }

EVP_PKEY* TestAuthority::serverKey() const { return _impl->serverKey.get(); }

} // namespace vesk::testing
