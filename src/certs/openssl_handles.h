/*
 * Gives each OpenSSL object type the certificate layer keeps a std::unique_ptr alias whose deleter
 * calls that type's own free function, so each object is released when its owner goes out of
 * scope. Deleter takes the free function as a template argument. BIO and certificate stacks get
 * small wrappers because their free calls have another shape; the stack wrapper frees each
 * certificate on the stack as well as the stack itself.
 */
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

// Owners for the OpenSSL objects the certificate layer holds.
namespace ossl {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};

inline void FreeBio(BIO* bio) {
    BIO_free(bio);
}
inline void FreeCertStack(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}

using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, FreeBio>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertStack>>;

// A new reference to `certificate`.
inline X509Ptr Share(X509* certificate) {
    // The reference count goes up before wrapping, so when the returned owner frees the
    // certificate, the caller's own reference stays valid.
    X509_up_ref(certificate);
    return X509Ptr(certificate);
}

}  // namespace ossl
