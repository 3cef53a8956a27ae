#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_pki.h"

// A fresh self-signed P-256 certificate "CN=Master" in DER, for tests that install certificates.
inline std::vector<uint8_t> MakeTestCertificateDer(long serial) {
    char serialHex[32];
    std::snprintf(serialHex, sizeof(serialHex), "%lX", serial);
    testpki::CertProfile profile;
    profile.serialHex = serialHex;
    profile.commonName = "Master";
    profile.notBefore = std::time(nullptr);
    profile.notAfter = profile.notBefore + 3600;
    profile.key = testpki::EcKey();
    return testpki::Der(testpki::Issue(profile, nullptr, nullptr).get());
}

// The DER form of the single certificate in a PEM file; empty when it cannot be read.
inline std::vector<uint8_t> ReadPemCertificateDer(const std::filesystem::path& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return {};
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) return {};
    std::vector<uint8_t> der = testpki::Der(certificate);
    X509_free(certificate);
    return der;
}
