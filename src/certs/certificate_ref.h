#pragma once

#include <memory>

// OpenSSL's certificate, kept opaque so that only the certificate layer sees OpenSSL.
struct x509_st;
struct CertificateRelease {
    void operator()(x509_st* certificate) const;
};
using CertificateRef = std::unique_ptr<x509_st, CertificateRelease>;
