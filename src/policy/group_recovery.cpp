/*
 * Reads a native file's header records document, parses it into a key set and tries the group
 * private scalar on each group-typed record until one unwraps the key-set key. The result pairs
 * the step where recovery stopped with a status. It is kNotNative when the header cannot be read
 * or memory runs out, and kNoGroupRecord when the list is absent or the parse fails other than
 * with kTkBadData. Otherwise it is kWrongGroupKey with the last unwrap's status, or kDone.
 */
#include "policy/group_recovery.h"

#include <new>
#include <vector>

#include "container/key_record.h"
#include "container/native_file.h"
#include "crypto/group_key.h"

namespace {

// The key-set key from the first group record that `scalar` opens.
RecoveryOutcome UnwrapFromGroupRecords(const KeyRecordList& list, const uint8_t scalar[32], uint8_t key[32]) {
    // The starting outcome stands when no record is group-typed. Once a group record is tried, the
    // outcome carries that unwrap's status.
    RecoveryOutcome outcome{RecoveryStep::kNoGroupRecord, kTkNoSuchItem};
    for (size_t i = 0; i < list.Size(); ++i) {
        const KeyRecordRef record = list.At(i);
        if (record == nullptr || (record->typeFlags & kKeyTypeGroup) == 0) continue;
        outcome = {RecoveryStep::kWrongGroupKey,
                   UnwrapKeyForGroup(scalar, record->blob.data(), record->blob.size(), key)};
        // A default RecoveryOutcome is kDone with kTkOk.
        if (outcome.status == kTkOk) return {};
    }
    return outcome;
}

}  // namespace

RecoveryOutcome RecoverGroupKey(const FileObject& file, const uint8_t groupPrivateScalar[32],
                                uint8_t key[32]) {
    if (groupPrivateScalar == nullptr) return {RecoveryStep::kWrongGroupKey, kTkBadArgument};
    try {
        std::vector<uint8_t> document;
        TkStatus status = ReadNativeHeader(file, nullptr, &document);
        if (status != kTkOk) return {RecoveryStep::kNotNative, status};
        // A list that fails validation elsewhere may still hold a sound group record: recovery tries it.
        KeySet keySet;
        status = ParseKeySet(keySet, document.data(), document.size());
        // An absent list stops here with the parse status, which may be kTkOk. Any parse failure
        // other than kTkBadData also stops here.
        if (keySet.List() == nullptr || (status != kTkOk && status != kTkBadData))
            return {RecoveryStep::kNoGroupRecord, status};
        return UnwrapFromGroupRecords(*keySet.List(), groupPrivateScalar, key);
    } catch (const std::bad_alloc&) {
        return {RecoveryStep::kNotNative, kTkNoMemory};
    }
}
