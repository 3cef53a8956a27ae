#include "policy/password_key_set.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "container/encodings.h"
#include "crypto/password_key.h"
#include "crypto/wipe.h"

std::u16string CurrentUserName() {
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    std::u16string name;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        Utf8ToUtf16(found->pw_name, name) == kTkOk && !name.empty()) {
        return name;
    }
    return std::u16string(kUnknownUser);
}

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
    SecureWipe(passwordKey, sizeof(passwordKey));
    if (status != kTkOk) return status;
    auto made = std::make_shared<KeyRecord>();
    status = made->SetProvider(kPasswordRecordProvider, kKeyTypePassword);
    if (status == kTkOk) status = made->SetIdentifier(kPasswordRecordIdentifier);
    if (status == kTkOk) status = made->SetName(userName.empty() ? kUnknownUser : userName);
    if (status == kTkOk) status = made->SetData(parameters, parametersSize);
    if (status == kTkOk) status = made->SetBlob(wrapped, wrappedSize);
    if (status == kTkOk) record = std::move(made);
    return status;
}

TkStatus PreparePasswordKeySet(KeySet& keySet, const char* password, std::u16string_view userName) {
    TkStatus status = keySet.NewKeySetKey();
    KeyRecordRef record;
    if (status == kTkOk) status = MakePasswordRecord(password, keySet.Key(), userName, record);
    auto list = std::make_shared<KeyRecordList>();
    if (status == kTkOk) status = list->Add(std::move(record));
    if (status != kTkOk) return status;
    keySet.SetList(std::move(list));
    return SerializeKeySet(keySet);
}
