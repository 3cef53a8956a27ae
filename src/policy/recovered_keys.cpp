#include "policy/recovered_keys.h"

#include <algorithm>
#include <new>

void RecoveredKeys::Remember(const KeyRecord& record, const uint8_t key[32]) {
    try {
        Entry entry{record.blob, record.data, {}};
        if (!ResizeSecret(entry.key, 32)) return;  // not kept: the next file derives the key again
        std::copy(key, key + 32, entry.key.begin());
        std::erase_if(entries_,
                      [&](const Entry& kept) { return kept.blob == entry.blob && kept.data == entry.data; });
        if (entries_.size() >= kMaxKeys) entries_.erase(entries_.begin());
        entries_.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        // Not kept, as above.
    }
}

bool RecoveredKeys::Recall(const KeyRecordList& records, uint8_t key[32]) const {
    for (size_t i = 0; i < records.Size(); ++i) {
        const KeyRecordRef record = records.At(i);
        if (record == nullptr || record->typeFlags != kKeyTypePassword) continue;
        for (const Entry& entry : entries_) {
            if (entry.blob != record->blob || entry.data != record->data) continue;
            std::copy(entry.key.begin(), entry.key.end(), key);
            return true;
        }
    }
    return false;
}
