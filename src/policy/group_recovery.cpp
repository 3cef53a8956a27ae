#include "policy/group_recovery.h"

#include <new>
#include <vector>

#include "container/key_record.h"
#include "container/native_conversion.h"
#include "container/native_file.h"
#include "container/source_file.h"
#include "crypto/group_key.h"
#include "crypto/wipe.h"

namespace {

// The key-set key from the first group record that `scalar` opens.
RecoveryOutcome UnwrapFromGroupRecords(const KeyRecordList& list, const uint8_t scalar[32], uint8_t key[32]) {
    RecoveryOutcome outcome{RecoveryStep::kNoGroupRecord, kTkNoSuchItem};
    for (size_t i = 0; i < list.Size(); ++i) {
        const KeyRecordRef record = list.At(i);
        if (record == nullptr || (record->typeFlags & kKeyTypeGroup) == 0) continue;
        outcome = {RecoveryStep::kWrongGroupKey,
                   UnwrapKeyForGroup(scalar, record->blob.data(), record->blob.size(), key)};
        if (outcome.status == kTkOk) return {};
    }
    return outcome;
}

}  // namespace

RecoveryOutcome RecoverNativeFile(const std::string& source, const uint8_t groupPrivateScalar[32],
                                  const OutputTarget& target) {
    if (groupPrivateScalar == nullptr) return {RecoveryStep::kWrongGroupKey, kTkBadArgument};
    try {
        FileObject file;
        TkStatus status =
            OpenSourceFile(file, source, target.path.empty() ? SourceAccess::kConvert : SourceAccess::kRead);
        std::vector<uint8_t> document;
        if (status == kTkOk) status = ReadNativeHeader(file, nullptr, &document);
        if (status != kTkOk) return {RecoveryStep::kNotNative, status};
        // A list that fails validation elsewhere may still hold a sound group record: recovery tries it.
        KeySet keySet;
        status = ParseKeySet(keySet, document.data(), document.size());
        if (keySet.List() == nullptr || (status != kTkOk && status != kTkBadData))
            return {RecoveryStep::kNoGroupRecord, status};
        uint8_t key[32];
        RecoveryOutcome outcome = UnwrapFromGroupRecords(*keySet.List(), groupPrivateScalar, key);
        if (outcome.ok()) {
            status = DecryptNativeFile(file, key, target);
            if (status != kTkOk) outcome = {RecoveryStep::kDecrypt, status};
        }
        SecureWipe(key, sizeof(key));
        return outcome;
    } catch (const std::bad_alloc&) {
        return {RecoveryStep::kDecrypt, kTkNoMemory};
    }
}
