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

// The file operations by which a batch makes its outputs durable and finishes their sources, one call each,
// in the order they happen. A test watches that order through a subclass; the batch itself uses the system's.
class BatchFileSystem {
  public:
    virtual ~BatchFileSystem() = default;
    // syncfs(2): writes out everything of the file system holding the open `descriptor`.
    [[nodiscard]] virtual bool SyncFileSystem(int descriptor);
    // fsync(2) of one open file or folder.
    [[nodiscard]] virtual bool Sync(int descriptor);
    [[nodiscard]] virtual TkStatus Place(ReplacingOutput& output);
    [[nodiscard]] virtual TkStatus WriteZeros(const FileObject& source);
    [[nodiscard]] virtual TkStatus Remove(FileObject& source);
};

// The operations as the system performs them.
[[nodiscard]] BatchFileSystem& SystemBatchFileSystem();

// The finished outputs of a folder walk, made durable together instead of one by one. A flush costs the
// device the same for one small file as for a hundred, so a walk that flushed every file, and its folder,
// on its own would run at the pace of the flushes. A batch keeps the guarantee of a single output (after a
// crash every file is either as it was or its complete result, and no source is touched before its result is
// durable under its name): each group of outputs is checked, its data flushed together, the outputs moved
// into place and their folders flushed; only then are the sources to be wiped overwritten and flushed, and
// the sources to be removed removed.
//
// That work runs on a thread of the batch's own, beside the walk that goes on with the next files, so that
// the two cores share a folder. A group is placed once it holds kMaxFiles outputs or about kMaxBytes of them
// (counted by their sources' sizes; room on the device for the results of conversions in place is needed
// until then), or when the walk asks. Until its group is placed an output waits under its temporary name and
// its source stays locked. Each file's end is told to its callback on the walk's own thread, in the order the
// files were added, when the walk calls Deliver or Flush.
class OutputBatch {
  public:
    static constexpr size_t kMaxFiles = 64;
    static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;

    // Whether the output took its place (`placed`: the check's status when it failed), and whether what was
    // to become of the source did (`after`: kTkOk when nothing was to be done; not reached when the output
    // failed).
    using Placed = std::function<void(TkStatus placed, TkStatus after)>;

    explicit OutputBatch(BatchFileSystem& files = SystemBatchFileSystem());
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
    void PlaceOutputs(Entries& group);
    void FlushFolders(Entries& group);
    void FinishSources(Entries& group);

    BatchFileSystem& files_;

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

// Makes the open files and folders `descriptors` durable with as few writes as possible: several on one file
// system are written out together first, then each is flushed on its own, which finds little left to write
// and reports a write-back error on the file it concerns (syncfs reports them only on recent kernels) and
// empties the device's write cache on file systems that leave that to a file's flush. One status per
// descriptor, in order.
[[nodiscard]] std::vector<TkStatus> FlushTogether(const std::vector<int>& descriptors,
                                                  BatchFileSystem& files = SystemBatchFileSystem());
// The same for descriptors whose devices are known already (`devices`, one for each).
[[nodiscard]] std::vector<TkStatus> FlushTogether(const std::vector<int>& descriptors,
                                                  const std::vector<dev_t>& devices, BatchFileSystem& files);
