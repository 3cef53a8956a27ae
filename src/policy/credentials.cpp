/*
 * Keeps the run's passwords masked and tries them against key records. MaskedPassword stores each
 * UTF-16 unit XORed with its index, and each use reverses this into a NUL-terminated plain copy.
 * RunCredentials holds the default password, the selected certificates and a cache of distinct
 * masked passwords, which TryCache unmasks one at a time to open a password record.
 * EncryptionAsksUser reads the default flags to decide whether the user must be asked.
 */
#include "policy/credentials.h"

#include <algorithm>
#include <new>

#include "crypto/password_key.h"
#include "encoding/encodings.h"
#include "policy/password_rules.h"

void MaskUnits(char16_t* units, size_t count) {
    // Example: "AA" (0x41, 0x41) is stored as 0x41, 0x40, and a second pass gives 0x41, 0x41 back.
    // The index is cut to 16 bits.
    for (size_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(units[i] ^ static_cast<uint16_t>(i));
}

MaskedPassword::MaskedPassword(std::u16string_view plain) : masked_(plain.begin(), plain.end()) {
    MaskUnits(masked_.data(), masked_.size());
}

SecretText MaskedPassword::Unmask() const {
    SecretText plain;
    // Room for the NUL is reserved first, so pushing the NUL does not reallocate.
    plain.reserve(masked_.size() + 1);
    plain.assign(masked_.begin(), masked_.end());
    MaskUnits(plain.data(), plain.size());
    plain.push_back(u'\0');
    return plain;
}

TkStatus MaskedPassword::UnmaskUtf8(SecretUtf8& out) const {
    out.clear();
    try {
        // The NUL that Unmask appends ends the text that Utf16ToUtf8 reads from plain.data().
        const SecretText plain = Unmask();
        return Utf16ToUtf8(plain.data(), out);
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}

void RunCredentials::SetDefaultPassword(std::u16string_view plain) {
    defaultPassword_ = MaskedPassword(plain);
    hasDefaultPassword_ = true;
}

TkStatus RunCredentials::AppendSelectedCertificate(const CertDescriptor& descriptor) {
    // The limit is checked before pushing, so the list never holds more than
    // kMaxSelectedCertificates.
    if (selected_.size() >= kMaxSelectedCertificates) return kTkBufferShort;
    selected_.push_back(descriptor);
    return kTkOk;
}

void RunCredentials::UpdateDefaultCertificate() {
    // This only ever sets the flag. A later selection whose first entry is unmarked keeps the
    // earlier default.
    if (!selected_.empty() && selected_.front().selected) hasDefaultCertificate_ = true;
}

bool RunCredentials::AddToCache(std::u16string_view plain) {
    // Masking is the same for equal texts, so entries compare without being unmasked.
    MaskedPassword entry(plain);
    if (std::ranges::find(cache_, entry) != cache_.end()) return false;
    cache_.push_back(std::move(entry));
    return true;
}

TkStatus RunCredentials::TryCache(const KeyRecord& record, uint8_t key[32]) const {
    // This starting status is returned unchanged when the cache is empty.
    TkStatus status = kTkBadArgument;
    for (const MaskedPassword& entry : cache_) {
        SecretUtf8 utf8;
        status = entry.UnmaskUtf8(utf8);
        // If unmasking fails, the trial is skipped; that failure status is returned if it came
        // from the last entry.
        if (status == kTkOk) status = OpenPasswordRecord(record, utf8.data(), key);
        if (status == kTkOk) return kTkOk;
    }
    return status;
}

void RunCredentials::KeepAfterDecryption(std::u16string_view plain, bool saveAsDefault, const Policy& policy,
                                         MessageUi& ui) {
    AddToCache(plain);
    // The password is cached even when it fails the rules and is not made the default;
    // CheckPassword gets plain as both of its texts.
    if (saveAsDefault && CheckPassword(plain, plain, RulesContext::kKeepAsDefault, policy, ui) == kTkOk)
        SetDefaultPassword(plain);
}

bool EncryptionAsksUser(const Policy& policy, const RunCredentials& credentials) {
    switch (policy.protectionMethod) {
        case kProtectPasswordOnly:
            return !credentials.HasDefaultPassword();
        case kProtectCertificateOnly:
            return !credentials.HasDefaultCertificate();
        case kProtectPasswordOrCertificate:
            return !credentials.HasDefaultPassword() && !credentials.HasDefaultCertificate();
        // Any other protection method never asks the user.
        default:
            return false;
    }
}
