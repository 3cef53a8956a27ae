/*
 * Moves each handed-over output through three queues guarded by mutex_: added_ (waiting to be
 * checked), sealed_ (checked, waiting for its group) and placed_ (done, waiting for its callback),
 * with changed_ waking the walk and the worker thread. The worker, or Deliver and Flush when no
 * thread could be started, seals outputs without the lock and, once a group is ready, runs
 * PlaceOutputs, FlushFolders and FinishSources on it in that order. TellPlaced then hands finished
 * entries to their callbacks on the caller's thread. FlushTogether groups descriptors by device so
 * that one syncfs precedes each file's own fsync.
 */
#include "container/output_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "container/source_file.h"

struct OutputBatch::Entry {
    ReplacingOutput output;
    OutputCheck check;
    FileObject source;  // a descriptor of the batch's own, holding the conversion's lock
    SourceAfter after = SourceAfter::kKeep;
    Placed placed;
    // The source's size, added to sealedBytes_ toward kMaxBytes.
    uint64_t bytes = 0;
    // Groups the overwritten sources by file system when FinishSources flushes them.
    dev_t sourceDevice = 0;
    TkStatus status = kTkOk;       // of the output
    TkStatus afterStatus = kTkOk;  // of what became of the source
};

namespace {

// Both need zeros written and flushed before anything else is done to the source.
bool Overwrites(SourceAfter after) {
    return after == SourceAfter::kOverwrite || after == SourceAfter::kWipeAndRemove;
}

bool Removes(SourceAfter after) {
    return after == SourceAfter::kWipeAndRemove || after == SourceAfter::kRemove;
}

}  // namespace

bool BatchFileSystem::SyncFileSystem(int descriptor) {
    return syncfs(descriptor) == 0;
}

bool BatchFileSystem::Sync(int descriptor) {
    return fsync(descriptor) == 0;
}

TkStatus BatchFileSystem::Place(ReplacingOutput& output) {
    return output.Place();
}

TkStatus BatchFileSystem::WriteZeros(const FileObject& source) {
    return WriteZerosOver(source);
}

TkStatus BatchFileSystem::Remove(FileObject& source) {
    return RemoveOpenFile(source);
}

BatchFileSystem& SystemBatchFileSystem() {
    static BatchFileSystem system;
    return system;
}

// A descriptor whose fstat fails gets that errno's status and is left out of the flush; positions
// maps the rest back. Example: descriptors {a, b, c} with b failing give known {a, c}, positions
// {0, 2}, so flushed[1] lands in statuses[2].
std::vector<TkStatus> FlushTogether(const std::vector<int>& descriptors, BatchFileSystem& files) {
    std::vector<TkStatus> statuses(descriptors.size(), kTkOk);
    std::vector<int> known;
    std::vector<dev_t> devices;
    std::vector<size_t> positions;
    for (size_t i = 0; i < descriptors.size(); ++i) {
        struct stat info {};
        if (fstat(descriptors[i], &info) != 0) {
            statuses[i] = TkStatusFromErrno(errno);
            continue;
        }
        known.push_back(descriptors[i]);
        devices.push_back(info.st_dev);
        positions.push_back(i);
    }
    const std::vector<TkStatus> flushed = FlushTogether(known, devices, files);
    for (size_t i = 0; i < positions.size(); ++i) statuses[positions[i]] = flushed[i];
    return statuses;
}

std::vector<TkStatus> FlushTogether(const std::vector<int>& descriptors, const std::vector<dev_t>& devices,
                                    BatchFileSystem& files) {
    std::vector<TkStatus> statuses(descriptors.size(), kTkOk);
    // The positions of the descriptors on each file system.
    std::map<dev_t, std::vector<size_t>> systems;
    // std::map groups the positions by device, in device order; devices must hold one entry per
    // descriptor.
    for (size_t i = 0; i < descriptors.size(); ++i) systems[devices[i]].push_back(i);
    for (const auto& [device, positions] : systems) {
        // A syncfs only pays when two or more share a device. Its result is ignored: each
        // descriptor's own fsync decides its status. Three descriptors on one device and one on
        // another give one syncfs and four fsyncs.
        if (positions.size() > 1) (void)files.SyncFileSystem(descriptors[positions.front()]);
        for (const size_t i : positions) statuses[i] = files.Sync(descriptors[i]) ? kTkOk : kTkFileIoFailed;
    }
    return statuses;
}

OutputBatch::OutputBatch(BatchFileSystem& files) : files_(files) {}

OutputBatch::~OutputBatch() {
    // Flush first, so every output is placed and told before the worker is stopped; stop_ then
    // ends Work's loop with nothing pending.
    Flush();
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

TkStatus OutputBatch::Add(ReplacingOutput& output, const OutputCheck& check, const FileObject& source,
                          SourceAfter after, Placed placed) {
    FileObject held;
    struct stat sourceInfo {};
    // Until both calls succeed nothing is moved out of `output`, so a failure leaves it with the
    // caller.
    TkStatus status = FileDuplicate(source, held);
    if (status == kTkOk) status = StatOfOpenFile(source, sourceInfo);
    if (status != kTkOk) return status;
    // The source's size stands for the output's, which differs from it by a header.
    const auto bytes = static_cast<uint64_t>(sourceInfo.st_size);
    std::unique_ptr<Entry> entry(new Entry{std::move(output), check, std::move(held), after,
                                           std::move(placed), bytes, sourceInfo.st_dev});
    const std::lock_guard lock(mutex_);
    // The worker starts on the first Add. If it cannot be created, thread_ stays unjoinable and
    // Deliver and Flush do the placing on the calling thread.
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&OutputBatch::Work, this);
        } catch (const std::system_error&) {
            // No second thread: Deliver and Flush do the work on the walk's.
        }
    }
    // A multiset, so two outputs to one path are both counted until each is told.
    destinations_.insert(entry->output.destination());
    added_.push_back(std::move(entry));
    changed_.notify_all();
    return kTkOk;
}

void OutputBatch::Deliver() {
    {
        std::unique_lock lock(mutex_);
        // Without a worker this places full groups only; a smaller remainder waits in sealed_ for
        // a later call or Flush.
        if (!thread_.joinable()) {
            PlaceAdded(lock, false);
        } else {
            // Holds the walk back while 2 * kMaxFiles (128) or more outputs are added but not yet
            // placed: destinations_ counts those not yet told, and placed_ those placed but not
            // yet told.
            changed_.wait(lock, [this] { return destinations_.size() - placed_.size() < 2 * kMaxFiles; });
        }
    }
    TellPlaced();
}

void OutputBatch::Flush() {
    {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            PlaceAdded(lock, true);
        } else {
            // Makes Work place the last, partial group too. Waiting for !working_ as well covers a
            // group that has left sealed_ but is still being placed.
            flushAsked_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return added_.empty() && sealed_.empty() && !working_; });
            flushAsked_ = false;
        }
    }
    TellPlaced();
}

bool OutputBatch::Waiting(const std::string& destination) const {
    const std::lock_guard lock(mutex_);
    return destinations_.contains(destination);
}

void OutputBatch::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Wakes for stop, new outputs, or a flush with a partial group left over.
        changed_.wait(lock, [this] { return stop_ || !added_.empty() || (flushAsked_ && !sealed_.empty()); });
        if (stop_ && added_.empty() && sealed_.empty()) return;
        PlaceAdded(lock, flushAsked_);
    }
}

bool OutputBatch::GroupReady() const {
    // Example: 64 small files, or 3 files of 30 MiB each (90 MiB ≥ 64 MiB), make a group.
    return sealed_.size() >= kMaxFiles || sealedBytes_ >= kMaxBytes;
}

void OutputBatch::PlaceAdded(std::unique_lock<std::mutex>& lock, bool all) {
    // Keeps Flush waiting while a group is out of the queues.
    working_ = true;
    while (!added_.empty() || (all && !sealed_.empty())) {
        if (!added_.empty()) {
            std::unique_ptr<Entry> entry = std::move(added_.front());
            added_.erase(added_.begin());
            // Seal runs without the lock, so the walk can go on adding.
            lock.unlock();
            entry->status = entry->output.Seal(entry->check);
            lock.lock();
            sealedBytes_ += entry->bytes;
            sealed_.push_back(std::move(entry));
            // Goes on collecting unless the group is ready or, with `all`, nothing else is added.
            // Example: with `all` false and three small entries, each continues and the loop ends
            // with all three in sealed_; with `all` true the third falls through and is placed as
            // a group.
            if (!GroupReady() && (!all || !added_.empty())) continue;
        }
        Entries group;
        // The swap takes the group out, so sealing afterwards starts a fresh one.
        group.swap(sealed_);
        sealedBytes_ = 0;
        lock.unlock();
        PlaceOutputs(group);
        FlushFolders(group);
        FinishSources(group);
        lock.lock();
        // Appended in group order, which is the order the entries were added.
        for (auto& entry : group) placed_.push_back(std::move(entry));
        changed_.notify_all();
    }
    working_ = false;
    changed_.notify_all();
}

void OutputBatch::TellPlaced() {
    Entries told;
    {
        const std::lock_guard lock(mutex_);
        // Taken under the lock, but the callbacks run after it is released, so a callback may call
        // Add or Waiting.
        told.swap(placed_);
        // find then erase removes a single copy of a destination that is listed more than once.
        for (const auto& entry : told) destinations_.erase(destinations_.find(entry->output.destination()));
        changed_.notify_all();
    }
    for (const auto& entry : told) {
        if (entry->placed) entry->placed(entry->status, entry->afterStatus);
    }
}

// The sealed outputs' data on the device, then each output in its place.
void OutputBatch::PlaceOutputs(Entries& group) {
    std::vector<int> temporaries;
    std::vector<dev_t> devices;
    std::vector<Entry*> sealed;
    for (const auto& entry : group) {
        // Entries whose check failed keep the check's status and are neither flushed nor placed.
        if (entry->status != kTkOk) continue;
        temporaries.push_back(entry->output.file().descriptor);
        devices.push_back(entry->output.device());
        sealed.push_back(entry.get());
    }
    const std::vector<TkStatus> flushed = FlushTogether(temporaries, devices, files_);
    for (size_t i = 0; i < sealed.size(); ++i) {
        sealed[i]->status = flushed[i];
        // Moved into place only when its data flushed; a failed flush leaves it under its
        // temporary name.
        if (sealed[i]->status == kTkOk) sealed[i]->status = files_.Place(sealed[i]->output);
    }
}

// The folders of the placed outputs flushed, so that every move is durable before any source is touched. A
// folder that failed to flush keeps its sources as they are (its outputs are in place all the same). A folder
// that could be opened for the *at calls only cannot be flushed: its moves are left to the system's own
// write-back, as a single output's are.
void OutputBatch::FlushFolders(Entries& group) {
    std::map<std::string, std::vector<Entry*>> byFolder;
    for (const auto& entry : group) {
        // Keyed by folder path, so each folder is flushed once, through the descriptor of its
        // first entry.
        if (entry->status == kTkOk) byFolder[FolderOf(entry->output.destination())].push_back(entry.get());
    }
    std::vector<int> folders;
    std::vector<dev_t> devices;
    std::vector<std::vector<Entry*>*> members;
    for (auto& [path, entries] : byFolder) {
        const int folder = entries.front()->output.folder();
        const int flags = fcntl(folder, F_GETFL);
        // A folder whose flags cannot be read, or that was opened with O_PATH, is skipped, and its
        // entries' afterStatus stays kTkOk.
        if (flags < 0 || (flags & O_PATH) != 0) continue;
        folders.push_back(folder);
        devices.push_back(entries.front()->output.device());
        members.push_back(&entries);
    }
    const std::vector<TkStatus> flushed = FlushTogether(folders, devices, files_);
    for (size_t i = 0; i < folders.size(); ++i) {
        if (flushed[i] == kTkOk) continue;
        for (Entry* entry : *members[i]) {
            // kKeep entries have nothing to withhold, so their afterStatus stays kTkOk.
            if (entry->after != SourceAfter::kKeep) entry->afterStatus = flushed[i];
        }
    }
}

// Once the moves are durable: the sources to be wiped overwritten and flushed together, and only then the
// sources to be removed removed.
void OutputBatch::FinishSources(Entries& group) {
    std::vector<int> descriptors;
    std::vector<dev_t> devices;
    std::vector<Entry*> overwritten;
    for (const auto& entry : group) {
        if (entry->status != kTkOk || entry->afterStatus != kTkOk || !Overwrites(entry->after)) continue;
        entry->afterStatus = files_.WriteZeros(entry->source);
        // A failed overwrite is not flushed, and its status keeps the source from being removed
        // below.
        if (entry->afterStatus != kTkOk) continue;
        descriptors.push_back(entry->source.descriptor);
        devices.push_back(entry->sourceDevice);
        overwritten.push_back(entry.get());
    }
    const std::vector<TkStatus> flushed = FlushTogether(descriptors, devices, files_);
    for (size_t i = 0; i < overwritten.size(); ++i) overwritten[i]->afterStatus = flushed[i];
    // Replaced files and sources are let go here, where freeing their blocks does not hold up the walk.
    for (const auto& entry : group) {
        // Removal needs the output placed and every earlier step for the source to have succeeded;
        // kRemove sources reach here without an overwrite.
        if (entry->status == kTkOk && entry->afterStatus == kTkOk && Removes(entry->after))
            entry->afterStatus = files_.Remove(entry->source);
        entry->output.ReleaseReplaced();
        entry->source = FileObject();
    }
}
