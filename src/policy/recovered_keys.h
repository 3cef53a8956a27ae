#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/key_record.h"
#include "crypto/secret.h"

// The key-set keys the run has recovered from password records, by the record that gave each. The files
// encrypted together share one key set, so a folder of them costs one key derivation instead of one per
// file: a record seen again opens at once, as it would with the run's cached password that opened it. The
// keys are held in locked memory, wiped when they are let go; the most recent few are kept.
class RecoveredKeys {
  public:
    static constexpr size_t kMaxKeys = 16;

    // Keeps the key-set key `key` that the password record `record` gave.
    void Remember(const KeyRecord& record, const uint8_t key[32]);
    // The key of the first password record of `records` remembered, into `key`; false when there is none.
    [[nodiscard]] bool Recall(const KeyRecordList& records, uint8_t key[32]) const;

  private:
    struct Entry {
        std::vector<uint8_t> blob, data;  // the record's wrapped key and derivation record, as in the file
        SecretBytes key;
    };
    std::vector<Entry> entries_;  // oldest first
};
