/*
 * Carries out the certs command: it parses its options, reads the store location from the
 * environment once, and then lists certificates, imports a personal certificate from a file, or
 * removes one by serial. Each action turns its outcome into an exit status: option errors give
 * kExitUsage, a declined or wrong password gives kExitCredentials, and any other failure gives
 * kExitFailure. Messages go to standard error, and listings and confirmations go to standard
 * output.
 */
#include "cli/cert_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/conversion/outcome.h"
#include "app/run/exit_codes.h"
#include "certs/cert_helper.h"
#include "certs/cert_store.h"
#include "certs/personal_store.h"
#include "certs/token_store.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/password_input.h"
#include "container/source_file.h"
#include "encoding/encodings.h"

namespace cli {
namespace {

using app::kExitCredentials;
using app::kExitFailure;
using app::kExitOk;
using app::kExitUsage;

// Prints the message first and the usage text after it, both on standard error.
int Usage(const std::string& message) {
    PrintError(message);
    std::fputs(UsageOf("certs").c_str(), stderr);
    return kExitUsage;
}

int List(const CertStoreLocation& location) {
    // Listing needs no PIN: no one is asked.
    TokenStore tokens(TokenModuleChoiceFromSettings(DefaultHostPaths()), nullptr);
    // Passing the token store makes the listing include token certificates; with a null Ui their
    // tokens are only listed and never used.
    CAPIHelper helper(location, nullptr, &tokens);
    std::vector<CertDescriptor> list;
    helper.ListUserCerts(list, false, false, false, false, false);
    for (const auto& certificate : list) {
        std::string line = Utf8Of(certificate.serialText) + "\t" + Utf8Of(certificate.subjectName) + "\t" +
                           Utf8Of(certificate.issuerName) + "\t" + Utf8Of(certificate.expiryText) + "\t" +
                           Utf8Of(certificate.friendlyName);
        // Only certificates with a non-empty token label get a sixth tab-separated field, so
        // personal-store lines keep five fields.
        if (!certificate.tokenLabel.empty()) line += "\t" + Utf8Of(certificate.tokenLabel);
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

// Warns when a certificate just imported cannot protect files now.
void WarnIfUnusable(const CertStoreLocation& location, const std::u16string& serial) {
    CAPIHelper helper(location);
    CertDescriptor descriptor;
    descriptor.serialText = serial;
    descriptor.storeName = kPersonalStore;
    CertificateRef certificate;
    // A nonzero result means the certificate cannot be found again, and then no warning is given.
    if (helper.FindCertificateBySerial(descriptor, certificate) != 0) return;
    // Validity is checked before key usage, so a certificate that fails both gets only the first
    // warning.
    if (!helper.IsEncryptionCertValid(certificate.get())) {
        PrintError("warning",
                   Utf8Of(serial) +
                       " is not usable now (expired, not yet valid, revoked, or its chain is not trusted); "
                       "it is not offered for encryption");
    } else if (!AllowsKeyTransport(certificate.get())) {
        PrintError("warning", Utf8Of(serial) +
                                  ": its key usage does not allow key encipherment; it cannot protect "
                                  "files");
    }
}

int Import(const CertStoreLocation& location, const CertsRequest& request) {
    const std::string& file = request.operand;
    PathKind kind = PathKind::kMissing;
    const TkStatus inspected = InspectPath(file, kind);
    // A failed inspection reports its status, while a path that exists but is a folder or device
    // gets "not a regular file".
    if (inspected != kTkOk || kind != PathKind::kRegularFile) {
        PrintError(file, inspected != kTkOk           ? app::DescribeStatus(inspected)
                         : kind == PathKind::kMissing ? "no such file"
                                                      : "not a regular file");
        return kExitFailure;
    }
    PassphraseQuestion question(request.passwordFile);
    std::u16string serial;
    const TkStatus status = ImportPersonalCertificate(location, file, &question, serial);
    // The serial filled in by the import is what gets printed and then checked for usability.
    if (status == kTkOk) {
        std::printf("imported %s\n", Utf8Of(serial).c_str());
        std::fflush(stdout);  // before a warning on standard error
        WarnIfUnusable(location, serial);
        return kExitOk;
    }
    // Both a declined password and a wrong one (or a file without a certificate and its key) count
    // as credential failures, not general ones.
    if (status == kTkCancelled || status == kTkBadData) {
        PrintError(file, status == kTkCancelled
                             ? "no password given"
                             : "the password is wrong, or the file holds no certificate with its "
                               "private key");
        return kExitCredentials;
    }
    PrintError(file, "cannot import: " + app::DescribeStatus(status));
    return kExitFailure;
}

int Remove(const CertStoreLocation& location, const std::string& serialText) {
    std::u16string serial;
    // A serial that does not convert from UTF-8 is treated as an option error, so the usage text
    // follows the message.
    if (Utf8ToUtf16(serialText.c_str(), serial) != kTkOk) return Usage("the serial is not valid UTF-8");
    const TkStatus status = RemovePersonalCertificate(location, serial);
    if (status == kTkOk) return kExitOk;
    // A missing serial gets its own message; every other status is described through
    // DescribeStatus.
    PrintError(serialText, status == kTkNoSuchItem ? "no certificate with this serial in the personal store"
                                                   : "cannot remove: " + app::DescribeStatus(status));
    return kExitFailure;
}

}  // namespace

int Certs(int argc, char** argv) {
    CertsRequest request;
    std::string error;
    // Help goes to standard output with exit status 0, while a parse error goes through Usage on
    // standard error.
    switch (ParseCertsOptions(argc, argv, request, error)) {
        case Parsed::kHelp:
            std::fputs(UsageOf("certs").c_str(), stdout);
            return kExitOk;
        case Parsed::kError:
            return Usage(error);
        case Parsed::kOptions:
            break;
    }
    const CertStoreLocation location = CertStoreLocationFromEnvironment();
    if (request.action == "import") return Import(location, request);
    if (request.action == "remove") return Remove(location, request.operand);
    // Any action other than import or remove lists the certificates.
    return List(location);
}

}  // namespace cli
