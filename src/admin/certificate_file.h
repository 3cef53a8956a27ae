#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The master certificate as the administrator hands it over: a PEM or DER file, stored in the policy as DER.

namespace admin {

// The DER bytes of the certificate in `path` (PEM "CERTIFICATE" or DER). False with a reason in `error`.
[[nodiscard]] bool ReadCertificateFile(const std::filesystem::path& path, std::vector<uint8_t>& der,
                                       std::string& error);

// The certificate's subject (RFC 2253 form) and serial number (uppercase hexadecimal, most significant byte
// first). False when `der` is not a certificate.
[[nodiscard]] bool DescribeCertificate(const std::vector<uint8_t>& der, std::string& subject,
                                       std::string& serial);

}  // namespace admin
