/*
 * Builds a key record that lets a password recover a 32-byte key-set key. A new password key is
 * derived with fresh parameters, and the key-set key is wrapped under it. The parameters become
 * the record's data and the wrapped key its blob.
 */
#include "policy/password_key_set.h"

#include "crypto/password_key.h"
#include "crypto/wipe.h"
#include "policy/user_name.h"

TkStatus MakePasswordRecord(const char* password, const uint8_t keySetKey[32], std::u16string_view userName,
                            KeyRecordRef& record) {
    if (password == nullptr || keySetKey == nullptr) return kTkBadArgument;
    uint8_t passwordKey[32];
    uint8_t parameters[kPasswordKeyRecordSize];
    size_t parametersSize = sizeof(parameters);
    uint8_t wrapped[kWrappedKey32Size];
    size_t wrappedSize = sizeof(wrapped);
    TkStatus status = DerivePasswordKeyNew(password, passwordKey, parameters, &parametersSize);
    if (status == kTkOk) status = WrapKey32(passwordKey, keySetKey, wrapped, &wrappedSize);
    // Wiped before the status is checked, so the derived key leaves no copy whether derivation or
    // wrapping failed or succeeded.
    SecureWipe(passwordKey, sizeof(passwordKey));
    if (status != kTkOk) return status;
    auto made = std::make_shared<KeyRecord>();
    status = made->SetProvider(kPasswordRecordProvider, kKeyTypePassword);
    if (status == kTkOk) status = made->SetIdentifier(kPasswordRecordIdentifier);
    if (status == kTkOk) status = made->SetName(userName.empty() ? kUnknownUserName : userName);
    if (status == kTkOk) status = made->SetData(parameters, parametersSize);
    if (status == kTkOk) status = made->SetBlob(wrapped, wrappedSize);
    // The caller's record changes only when every setter succeeded; on any failure it keeps its
    // earlier value.
    if (status == kTkOk) record = std::move(made);
    return status;
}
