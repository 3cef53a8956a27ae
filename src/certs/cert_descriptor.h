#pragma once

#include <cstddef>
#include <string>

// How a certificate is named outside the certificate helper: the password dialog's rows, the default
// certificate, the selected certificates and the policy's master certificate.
struct CertDescriptor {
    std::u16string serialText;  // the serial number's bytes, least significant first, as uppercase hex
    std::u16string issuerName;  // the issuer's display name; not used to find the certificate
    std::u16string storeName;   // "MY" for the user's certificates, the policy's store for the master
    bool currentUser = true;    // the store's location
    bool selected = false;      // the "set" mark of a certificate the user chose
    std::u16string subjectName;
    std::u16string expiryText;
    std::u16string friendlyName;
    std::u16string tokenLabel;  // the smart card or token that holds it; empty for a certificate file
};

// The most recipients one certificate envelope holds.
inline constexpr size_t kMaxSelectedCertificates = 20;
