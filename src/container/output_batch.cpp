#include "container/output_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <utility>

#include "container/source_file.h"

struct OutputBatch::Entry {
    ReplacingOutput output;
    FileObject source;  // a descriptor of the batch's own, holding the conversion's lock
    SourceAfter after = SourceAfter::kKeep;
    Placed placed;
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
}

TkStatus OutputBatch::Add(ReplacingOutput& output, const OutputCheck& check, const FileObject& source,
                          SourceAfter after, Placed placed) {
    FileObject held;
    uint64_t size = 0;
    TkStatus status = output.Seal(check);
    if (status == kTkOk) status = FileDuplicate(source, held);
    if (status == kTkOk) status = FileGetSize(output.file(), &size);
    if (status != kTkOk) return status;
    entries_.push_back(
        std::unique_ptr<Entry>(new Entry{std::move(output), std::move(held), after, std::move(placed)}));
    bytes_ += size;
    return kTkOk;
}

bool OutputBatch::Waiting(const std::string& destination) const {
    return std::ranges::any_of(entries_,
                               [&](const auto& entry) { return entry->output.destination() == destination; });
}

void OutputBatch::Flush() {
    if (entries_.empty()) return;
    PlaceOutputs();
    FinishSources();
    // Taken out first: a callback may add to a new batch of this walk.
    std::vector<std::unique_ptr<Entry>> done;
    done.swap(entries_);
    bytes_ = 0;
    for (const auto& entry : done) {
        if (entry->placed) entry->placed(entry->status, entry->afterStatus);
    }
}

// The outputs' data on the device, then each output in its place.
void OutputBatch::PlaceOutputs() {
    std::vector<int> temporaries;
    for (const auto& entry : entries_) temporaries.push_back(entry->output.file().descriptor);
    const std::vector<TkStatus> flushed = FlushTogether(temporaries);
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = *entries_[i];
        entry.status = flushed[i];
        if (entry.status == kTkOk) entry.status = entry.output.Place();
    }
}

// The sources of placed outputs overwritten where asked, the moves and the zeros made durable together, and
// only then the sources removed where asked.
void OutputBatch::FinishSources() {
    std::vector<int> descriptors;
    std::vector<Entry*> overwritten;
    std::map<std::string, int> folders;
    for (const auto& entry : entries_) {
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
    for (const auto& entry : entries_) {
        if (entry->status == kTkOk && entry->afterStatus == kTkOk && Removes(entry->after))
            entry->afterStatus = RemoveOpenFile(entry->source);
    }
}
