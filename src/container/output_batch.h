#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
// crash every file is either as it was or its complete result): each group of outputs is checked, its data
// flushed together, the outputs moved into place, the sources to be wiped overwritten, then the moves and
// the zeros flushed together; only after that are sources removed.
//
// That work runs on a thread of the batch's own, beside the walk that goes on with the next files, so that
// the two cores share a folder. A group is placed once it holds kMaxFiles outputs or about kMaxBytes of them
// (room on the device for the results of conversions in place is needed until then), or when the walk asks.
// Until its group is placed an output waits under its temporary name and its source stays locked. Each
// file's end is told to its callback on the walk's own thread, in the order the files were added, when the
// walk calls Deliver or Flush.
class OutputBatch {
  public:
    static constexpr size_t kMaxFiles = 64;
    static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;

    // Whether the output took its place (`placed`: the check's status when it failed), and whether what was
    // to become of the source did (`after`: kTkOk when nothing was to be done; not reached when the output
    // failed).
    using Placed = std::function<void(TkStatus placed, TkStatus after)>;

    OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;
    ~OutputBatch();  // flushes what is left: a finished output is never thrown away

    // Takes over the finished `output` of `source` (open, with the lock of the conversion; the batch keeps a
    // descriptor of its own and so the lock); `check` runs on it before it is placed. A failure here leaves
    // `output` with the caller, and `placed` is not called.
    [[nodiscard]] TkStatus Add(ReplacingOutput& output, const OutputCheck& check, const FileObject& source,
                               SourceAfter after, Placed placed);
    // Tells the ends of the outputs placed so far. When the walk runs far ahead of the placing (two groups),
    // waits for it first.
    void Deliver();
    // Places everything added and tells every end.
    void Flush();
    // Whether an output added and not yet told goes to `destination` (the path as it was given).
    [[nodiscard]] bool Waiting(const std::string& destination) const;

  private:
    struct Entry;
    using Entries = std::vector<std::unique_ptr<Entry>>;

    void Work();
    // Seals the outputs added and places them in groups, while there are any; with `all`, also the last
    // group however small. Called with `lock` held, which it releases while it works.
    void PlaceAdded(std::unique_lock<std::mutex>& lock, bool all);
    // Tells the ends of the placed outputs; called without the lock.
    void TellPlaced();
    [[nodiscard]] bool GroupReady() const;
    static void PlaceOutputs(Entries& group);
    static void FinishSources(Entries& group);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Entries added_;                            // waiting to be sealed and placed
    Entries sealed_;                           // checked, waiting for their group to be complete
    Entries placed_;                           // done, waiting to be told
    std::multiset<std::string> destinations_;  // of the outputs added and not yet told
    uint64_t sealedBytes_ = 0;
    bool flushAsked_ = false;  // the walk waits for everything to be placed
    bool working_ = false;     // a group is being placed
    bool stop_ = false;
    std::thread thread_;
};

// Makes the data of the open files `descriptors` durable with as few flushes as possible: a lone file is
// flushed on its own; several on one file system are flushed together, and then one of them on its own so
// that the device's write cache is emptied on file systems that leave that to a file's flush. A failure is
// retried file by file, so that it is put on the files it concerns. One status per descriptor, in order.
[[nodiscard]] std::vector<TkStatus> FlushTogether(const std::vector<int>& descriptors);
