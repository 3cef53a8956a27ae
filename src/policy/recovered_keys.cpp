#include "policy/recovered_keys.h"

#include <algorithm>
#include <new>

namespace {

// A password record as it is compared: its wrapped key, then its derivation record, with the first's length
// in front so that no two records give the same bytes.
std::vector<uint8_t> RecordBytes(const KeyRecord& record) {
    std::vector<uint8_t> bytes;
    const size_t length = record.blob.size();
    for (int shift = 0; shift < 64; shift += 8) bytes.push_back(static_cast<uint8_t>(length >> shift));
    bytes.insert(bytes.end(), record.blob.begin(), record.blob.end());
    bytes.insert(bytes.end(), record.data.begin(), record.data.end());
    return bytes;
}

}  // namespace

void RecoveredKeys::Remember(const KeyRecord& record, const uint8_t key[32]) {
    try {
        Keep(Source::kRecord, RecordBytes(record), key);
    } catch (const std::bad_alloc&) {
        // Not kept: the next file derives the key again.
    }
}

void RecoveredKeys::Remember(const std::vector<uint8_t>& document, const uint8_t key[32]) {
    try {
        Keep(Source::kDocument, document, key);
    } catch (const std::bad_alloc&) {
        // Not kept, as above.
    }
}

bool RecoveredKeys::Recall(const KeyRecordList& records, uint8_t key[32]) const {
    for (size_t i = 0; i < records.Size(); ++i) {
        const KeyRecordRef record = records.At(i);
        if (record != nullptr && record->typeFlags == kKeyTypePassword &&
            Find(Source::kRecord, RecordBytes(*record), key))
            return true;
    }
    return false;
}

bool RecoveredKeys::Recall(const std::vector<uint8_t>& document, uint8_t key[32]) const {
    return Find(Source::kDocument, document, key);
}

void RecoveredKeys::Keep(Source source, std::vector<uint8_t> bytes, const uint8_t key[32]) {
    Entry entry{source, std::move(bytes), {}};
    if (!ResizeSecret(entry.key, 32)) return;  // not kept
    std::copy(key, key + 32, entry.key.begin());
    std::erase_if(entries_,
                  [&](const Entry& kept) { return kept.source == source && kept.bytes == entry.bytes; });
    if (entries_.size() >= kMaxKeys) entries_.erase(entries_.begin());
    entries_.push_back(std::move(entry));
}

bool RecoveredKeys::Find(Source source, const std::vector<uint8_t>& bytes, uint8_t key[32]) const {
    for (const Entry& entry : entries_) {
        if (entry.source != source || entry.bytes != bytes) continue;
        std::copy(entry.key.begin(), entry.key.end(), key);
        return true;
    }
    return false;
}
