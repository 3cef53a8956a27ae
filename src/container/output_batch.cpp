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
    uint64_t bytes = 0;
    TkStatus status = kTkOk;       // of the output
    TkStatus afterStatus = kTkOk;  // of what became of the source
};

namespace {

bool Overwrites(SourceAfter after) {
    return after == SourceAfter::kOverwrite || after == SourceAfter::kWipeAndRemove;
}

bool Removes(SourceAfter after) {
    return after == SourceAfter::kWipeAndRemove || after == SourceAfter::kRemove;
}

TkStatus FlushStatus(int descriptor) {
    return fsync(descriptor) == 0 ? kTkOk : kTkFileIoFailed;
}

}  // namespace

std::vector<TkStatus> FlushTogether(const std::vector<int>& descriptors) {
    std::vector<TkStatus> statuses(descriptors.size(), kTkOk);
    // The positions of the descriptors on each file system.
    std::map<dev_t, std::vector<size_t>> systems;
    for (size_t i = 0; i < descriptors.size(); ++i) {
        struct stat info {};
        if (fstat(descriptors[i], &info) != 0) {
            statuses[i] = TkStatusFromErrno(errno);
            continue;
        }
        systems[info.st_dev].push_back(i);
    }
    for (const auto& [device, positions] : systems) {
        const int first = descriptors[positions.front()];
        if (positions.size() > 1 && syncfs(first) == 0 && fsync(first) == 0) continue;
        for (const size_t i : positions) statuses[i] = FlushStatus(descriptors[i]);
    }
    return statuses;
}

OutputBatch::OutputBatch() = default;

OutputBatch::~OutputBatch() {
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
    uint64_t bytes = 0;
    TkStatus status = FileDuplicate(source, held);
    if (status == kTkOk) status = FileGetSize(output.file(), &bytes);
    if (status != kTkOk) return status;
    std::unique_ptr<Entry> entry(
        new Entry{std::move(output), check, std::move(held), after, std::move(placed), bytes});
    const std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&OutputBatch::Work, this);
        } catch (const std::system_error&) {
            // No second thread: Deliver and Flush do the work on the walk's.
        }
    }
    destinations_.insert(entry->output.destination());
    added_.push_back(std::move(entry));
    changed_.notify_all();
    return kTkOk;
}

void OutputBatch::Deliver() {
    {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            PlaceAdded(lock, false);
        } else {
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
        changed_.wait(lock, [this] { return stop_ || !added_.empty() || (flushAsked_ && !sealed_.empty()); });
        if (stop_ && added_.empty() && sealed_.empty()) return;
        PlaceAdded(lock, flushAsked_);
    }
}

bool OutputBatch::GroupReady() const {
    return sealed_.size() >= kMaxFiles || sealedBytes_ >= kMaxBytes;
}

void OutputBatch::PlaceAdded(std::unique_lock<std::mutex>& lock, bool all) {
    working_ = true;
    while (!added_.empty() || (all && !sealed_.empty())) {
        if (!added_.empty()) {
            std::unique_ptr<Entry> entry = std::move(added_.front());
            added_.erase(added_.begin());
            lock.unlock();
            entry->status = entry->output.Seal(entry->check);
            lock.lock();
            sealedBytes_ += entry->bytes;
            sealed_.push_back(std::move(entry));
            if (!GroupReady() && (!all || !added_.empty())) continue;
        }
        Entries group;
        group.swap(sealed_);
        sealedBytes_ = 0;
        lock.unlock();
        PlaceOutputs(group);
        FinishSources(group);
        lock.lock();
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
        told.swap(placed_);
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
    std::vector<Entry*> sealed;
    for (const auto& entry : group) {
        if (entry->status != kTkOk) continue;
        temporaries.push_back(entry->output.file().descriptor);
        sealed.push_back(entry.get());
    }
    const std::vector<TkStatus> flushed = FlushTogether(temporaries);
    for (size_t i = 0; i < sealed.size(); ++i) {
        sealed[i]->status = flushed[i];
        if (sealed[i]->status == kTkOk) sealed[i]->status = sealed[i]->output.Place();
    }
}

// The sources of placed outputs overwritten where asked, the moves and the zeros made durable together, and
// only then the sources removed where asked.
void OutputBatch::FinishSources(Entries& group) {
    std::vector<int> descriptors;
    std::vector<Entry*> overwritten;
    std::map<std::string, int> folders;
    for (const auto& entry : group) {
        if (entry->status != kTkOk) continue;
        const std::string folder = FolderOf(entry->output.destination());
        if (folders.find(folder) == folders.end())
            folders[folder] = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!Overwrites(entry->after)) continue;
        entry->afterStatus = WriteZerosOver(entry->source);
        if (entry->afterStatus != kTkOk) continue;
        descriptors.push_back(entry->source.descriptor);
        overwritten.push_back(entry.get());
    }
    for (const auto& [path, folder] : folders) {
        if (folder >= 0) descriptors.push_back(folder);
    }
    // A folder that cannot be flushed leaves its move to the system's own write-back, as a single output
    // does.
    const std::vector<TkStatus> flushed = FlushTogether(descriptors);
    for (size_t i = 0; i < overwritten.size(); ++i) overwritten[i]->afterStatus = flushed[i];
    for (const auto& [path, folder] : folders) {
        if (folder >= 0) close(folder);
    }
    // Replaced files and sources are let go here, where freeing their blocks does not hold up the walk.
    for (const auto& entry : group) {
        if (entry->status == kTkOk && entry->afterStatus == kTkOk && Removes(entry->after))
            entry->afterStatus = RemoveOpenFile(entry->source);
        entry->output.ReleaseReplaced();
        entry->source = FileObject();
    }
}
