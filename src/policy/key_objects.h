#pragma once

#include <memory>

#include "container/key_record.h"
#include "crypto/status.h"

// The key objects that live from start-up to shutdown: the native key holder (the key-set key, its record
// list and their serialised document, used by every native-format encryption until the next preparation)
// and the group record that each preparation fills anew from the policy's group key.
class KeyObjects {
  public:
    KeyObjects() = default;
    ~KeyObjects() { Release(); }
    KeyObjects(const KeyObjects&) = delete;
    KeyObjects& operator=(const KeyObjects&) = delete;

    // Starts the toolkit, takes a reference to its shared context and creates the objects. kTkOk, the
    // toolkit's status, the group record's set-up status, or kTkNoMemory.
    [[nodiscard]] TkStatus Load();
    // Drops the objects, the context reference and shuts the toolkit down; nothing when not loaded.
    void Release();

    [[nodiscard]] bool Loaded() const { return holder_ != nullptr; }
    // The prepared key set; empty (no records) until a preparation succeeds.
    [[nodiscard]] const KeySet* Holder() const { return holder_.get(); }
    // Takes `prepared` as the key set of the next encryptions.
    void ReplaceHolder(std::unique_ptr<KeySet> prepared) { holder_ = std::move(prepared); }
    [[nodiscard]] const KeyRecordRef& GroupRecord() const { return groupRecord_; }

  private:
    std::unique_ptr<KeySet> holder_;
    KeyRecordRef groupRecord_;
};
