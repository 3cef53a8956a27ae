#pragma once

#include "container/key_record.h"
#include "crypto/status.h"

// Adds `record` to `list`; when a record with its identifier is already there, that one is removed first, so
// that each preparation's record takes the place of the previous one. Other failures are returned unchanged.
[[nodiscard]] TkStatus AddOrReplaceRecord(KeyRecordList& list, const KeyRecordRef& record);
