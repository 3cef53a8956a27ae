#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "container/file_object.h"
#include "container/replacing_output.h"
#include "crypto/status.h"

// What becomes of a conversion's source once its output has taken its place for good.
enum class SourceAfter {
    kKeep,
    kOverwrite,      // its data overwritten with zeros (a plaintext whose encryption replaced it)
    kWipeAndRemove,  // overwritten with zeros, then removed (a plaintext beside its new container)
    kRemove,         // removed (a container beside its plaintext)
};

// The finished outputs of a folder walk, made durable together instead of one by one. A flush costs the
// device the same for one small file as for a hundred, so a walk that flushed every file, and its folder,
// on its own would run at the pace of the flushes. A batch keeps the guarantee of a single output (after a
// crash every file is either as it was or its complete result) in four steps: the outputs' data is flushed
// together, the outputs are moved into place, the sources to be wiped are overwritten, then the moves and the
// zeros are flushed together; only after that are sources removed. Each file's end is told to its callback.
//
// Until the flush an output waits under its temporary name and its source stays locked. A batch holds at
// most kMaxFiles outputs and about kMaxBytes of them (room on the device for the results of a conversion in
// place is needed until the batch is flushed).
class OutputBatch {
  public:
    static constexpr size_t kMaxFiles = 64;
    static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;

    // Told once the batch is flushed: whether the output took its place (`placed`), and whether what was to
    // become of the source did (`after`: kTkOk when nothing was to be done; not reached when the output
    // failed).
    using Placed = std::function<void(TkStatus placed, TkStatus after)>;

    OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;
    ~OutputBatch();  // flushes what is left: a finished output is never thrown away

    // Takes over the finished `output` of `source` (open, with the lock of the conversion; the batch keeps a
    // descriptor of its own and so the lock) once `check` passes on it. A failure leaves `output` with the
    // caller, and `placed` is not called.
    [[nodiscard]] TkStatus Add(ReplacingOutput& output, const OutputCheck& check, const FileObject& source,
                               SourceAfter after, Placed placed);
    // Whether the batch is due for a flush.
    [[nodiscard]] bool Full() const { return entries_.size() >= kMaxFiles || bytes_ >= kMaxBytes; }
    [[nodiscard]] bool Empty() const { return entries_.empty(); }
    // Whether an output waiting in the batch goes to `destination` (the path as it was given).
    [[nodiscard]] bool Waiting(const std::string& destination) const;
    // Makes everything added durable and in place, in the order it was added, and tells each callback.
    void Flush();

  private:
    struct Entry;

    void PlaceOutputs();
    void FinishSources();

    std::vector<std::unique_ptr<Entry>> entries_;
    uint64_t bytes_ = 0;
};

// Makes the data of the open files `descriptors` durable with as few flushes as possible: a lone file is
// flushed on its own; several on one file system are flushed together, and then one of them on its own so
// that the device's write cache is emptied on file systems that leave that to a file's flush. A failure is
// retried file by file, so that it is put on the files it concerns. One status per descriptor, in order.
[[nodiscard]] std::vector<TkStatus> FlushTogether(const std::vector<int>& descriptors);
