#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The master certificate as the administrator hands it over: a PEM or DER file, stored in the policy as DER.

namespace admin {

// The DER bytes of the certificate in `path` (PEM "CERTIFICATE" or DER). False with the cause in words in
// `error`.
[[nodiscard]] bool ReadCertificateFile(const std::filesystem::path& path, std::vector<uint8_t>& der,
                                       std::string& error);

// What the console shows and checks of a certificate.
struct CertificateFacts {
    std::string subject;    // RFC 2253 form
    std::u16string serial;  // the serial text the certificate stores and `cvault certs` use
    std::u16string issuer;  // the issuer's display name
};

// The facts of the DER certificate `der`. False when it is not one certificate.
[[nodiscard]] bool DescribeCertificate(const std::vector<uint8_t>& der, CertificateFacts& facts);

}  // namespace admin
