#pragma once

// Ownership of OpenSSL's objects, and the failure the TLS doubles throw when a call of it fails.

#include <openssl/evp.h>

#include <memory>

namespace vesk::testing {

template <class T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using OpenSslHandle = std::unique_ptr<T, OpenSslFree<T, Free>>;
using OpenSslKey = OpenSslHandle<EVP_PKEY, EVP_PKEY_free>;

// Throws "test certificate: <what>" unless `ok`.
void checkOpenSsl(bool ok, const char* what);

} // namespace vesk::testing
