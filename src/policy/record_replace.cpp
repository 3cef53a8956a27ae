/*
 * Calls Add first; only a kTkDuplicateItem answer leads to removing that identifier and adding
 * once more.
 */
#include "policy/record_replace.h"

TkStatus AddOrReplaceRecord(KeyRecordList& list, const KeyRecordRef& record) {
    if (record == nullptr) return kTkBadArgument;
    TkStatus status = list.Add(record);
    if (status != kTkDuplicateItem) return status;
    status = list.RemoveByIdentifier(record->identifier);
    return status == kTkOk ? list.Add(record) : status;
}
