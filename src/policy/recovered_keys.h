#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/key_record.h"
#include "crypto/secret.h"

// The key-set keys the run has recovered through passwords, by the password record that gave each and by the
// whole records document it came in. The files encrypted together share one key set, so a folder of them
// costs one key derivation instead of one per file, and the same document is not even read again: a record
// or document seen before opens at once, as it would with the run's cached password that opened it. The keys
// are held in locked memory, wiped when they are let go; the most recent few are kept.
class RecoveredKeys {
  public:
    static constexpr size_t kMaxKeys = 16;

    // Keeps the key-set key `key` that the password record `record` gave.
    void Remember(const KeyRecord& record, const uint8_t key[32]);
    // Keeps the key-set key `key` of the records document `document`, opened through one of its password
    // records.
    void Remember(const std::vector<uint8_t>& document, const uint8_t key[32]);
    // The key of the first password record of `records` remembered, into `key`; false when there is none.
    [[nodiscard]] bool Recall(const KeyRecordList& records, uint8_t key[32]) const;
    // The key of the records document `document`, into `key`; false when it was not remembered.
    [[nodiscard]] bool Recall(const std::vector<uint8_t>& document, uint8_t key[32]) const;

  private:
    enum class Source { kRecord, kDocument };
    struct Entry {
        Source source;
        std::vector<uint8_t> bytes;  // what gave the key, as it stands in the file
        SecretBytes key;
    };
    void Keep(Source source, std::vector<uint8_t> bytes, const uint8_t key[32]);
    [[nodiscard]] bool Find(Source source, const std::vector<uint8_t>& bytes, uint8_t key[32]) const;
    std::vector<Entry> entries_;  // oldest first
};
