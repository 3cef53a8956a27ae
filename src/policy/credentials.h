#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "certs/cert_descriptor.h"
#include "container/key_record.h"
#include "crypto/secret.h"
#include "crypto/status.h"
#include "policy/policy.h"
#include "ui/message_ui.h"

// The credentials the run keeps in memory so that the user is not asked for every file: the device default
// password, the default certificate and selected certificates, the password cache and the key-preparation
// flag. Nothing of it is written anywhere; it is forgotten at exit.

// A kept password: UTF-16 code unit i is stored XORed with i (16-bit), in locked memory. Every use works on
// an unmasked copy that is wiped when the use is over.
class MaskedPassword {
  public:
    MaskedPassword() = default;
    explicit MaskedPassword(std::u16string_view plain);

    // The plain text followed by a NUL, in locked memory that wipes itself.
    [[nodiscard]] SecretText Unmask() const;
    // The plain text as NUL-terminated UTF-8 in locked memory; kTkNoMemory or the conversion's status.
    [[nodiscard]] TkStatus UnmaskUtf8(SecretUtf8& out) const;
    // The stored units, as kept in memory.
    std::u16string_view MaskedUnits() const { return {masked_.data(), masked_.size()}; }
    bool empty() const { return masked_.empty(); }

    friend bool operator==(const MaskedPassword& a, const MaskedPassword& b) {
        return a.masked_ == b.masked_;
    }

  private:
    SecretText masked_;
};

// XORs unit i with i; applied twice it gives the units back.
void MaskUnits(char16_t* units, size_t count);

class RunCredentials {
  public:
    bool HasDefaultPassword() const { return hasDefaultPassword_; }
    const MaskedPassword& DefaultPassword() const { return defaultPassword_; }
    // Makes `plain` the device default password, replacing an earlier one.
    void SetDefaultPassword(std::u16string_view plain);

    bool HasDefaultCertificate() const { return hasDefaultCertificate_; }
    const std::vector<CertDescriptor>& SelectedCertificates() const { return selected_; }
    // A certificate-mode dialog starts from an empty selection.
    void ClearSelectedCertificates() { selected_.clear(); }
    // kTkBufferShort once 20 are selected.
    [[nodiscard]] TkStatus AppendSelectedCertificate(const CertDescriptor& descriptor);
    // After a certificate-mode dialog: a first descriptor with its "set" mark becomes the default
    // certificate.
    void UpdateDefaultCertificate();

    // The passwords that protected a key set or opened a file in this run, in order, each once.
    const std::vector<MaskedPassword>& PasswordCache() const { return cache_; }
    // Appends `plain` unless an equal entry is there; true when it was added.
    bool AddToCache(std::u16string_view plain);
    // Tries every cached password, in order, against a password record until one opens it. kTkOk, the status
    // of the last trial, or kTkBadArgument for an empty cache.
    [[nodiscard]] TkStatus TryCache(const KeyRecord& record, uint8_t key[32]) const;

    // After a password typed to decrypt a native file opened it: cached, and kept as the default when the
    // user asked and it meets the rules; otherwise message 61211 says why it was not kept.
    void KeepAfterDecryption(std::u16string_view plain, bool saveAsDefault, const Policy& policy,
                             MessageUi& ui);

    // Whether the next native-format encryption prepares a new key set; true at start.
    bool KeyPreparationNeeded() const { return keyPreparation_; }
    void SetKeyPreparationNeeded(bool needed) { keyPreparation_ = needed; }

  private:
    bool hasDefaultPassword_ = false;
    MaskedPassword defaultPassword_;
    bool hasDefaultCertificate_ = false;
    std::vector<CertDescriptor> selected_;
    std::vector<MaskedPassword> cache_;
    bool keyPreparation_ = true;
};

// Whether a native-format encryption must ask the user for credentials, by the policy's protection method.
[[nodiscard]] bool EncryptionAsksUser(const Policy& policy, const RunCredentials& credentials);
