#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "container/file_object.h"
#include "crypto/status.h"

// Where an output goes. An empty path means the result replaces its source (a conversion in place).
struct OutputTarget {
    OutputTarget(std::string destination = {}, bool replace = false)  // NOLINT: a path is a target
        : path(std::move(destination)), replaceExisting(replace) {}

    std::string path;
    // An existing file at `path` may be replaced (never a symbolic link, a folder or a non-regular file).
    bool replaceExisting;
};

// The permission bits an output takes from its source: an encrypted output keeps them; a plaintext gets none
// that the process's umask withholds (a container shown as 0644 on a FAT drive decrypts to a private file
// under umask 077).
enum class OutputBits { kAsSource, kSourceLessUmask };

// Checks a finished output (flushed, still open) before it takes its place; a failure keeps everything as it
// was.
using OutputCheck = std::function<TkStatus(const FileObject& written)>;

// An output file written beside its destination under a temporary name and moved into place only when
// complete, so that a failure never leaves a half-written file and never destroys the file it was to replace.
//
// The temporary file is created without following links, readable by its owner only and locked for as long
// as it is written, so that an interrupted run's leftovers can be told from a running one's: those (our name
// pattern, this user's, with no other name, unlocked) are wiped and removed when a later output is made in
// the same folder. The finished file takes its source's permission bits (in place also its owner and group)
// just before the move; made from an open source (a conversion, a copy), also its modification and access
// times, as they were when the output began.
class ReplacingOutput {
  public:
    ReplacingOutput() = default;
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;
    // Moving hands over the output under way (its temporary file and the destination it holds).
    ReplacingOutput(ReplacingOutput&& other) noexcept;
    ~ReplacingOutput();  // wipes nothing, removes the temporary file unless committed

    // Starts the output of `source` (open). kTkDuplicateItem when the destination exists and may not be
    // replaced; kTkBadFileRequest when it is a link, a folder or not a regular file; kTkBadArgument when it
    // is the source itself (outside a conversion in place). An existing destination that may be replaced is
    // held open for writing without sharing until the commit (read-only: kTkModeDenied; in use:
    // kTkAlreadySet).
    // kTkBadFileRequest also when a folder on the way to the destination is a symbolic link: the
    // destination's folder is opened once without following links, and the output is created and moved inside
    // it.
    [[nodiscard]] TkStatus Begin(const FileObject& source, const OutputTarget& target, OutputBits bits);
    // The same for an output whose source is known by what stat says of it (a file read by other means, the
    // output new content of its own: its times are its own); not in place.
    [[nodiscard]] TkStatus Begin(const struct stat& source, const OutputTarget& target, OutputBits bits);
    // The temporary file, open for reading and writing without sharing.
    [[nodiscard]] FileObject& file() { return temporary_; }
    // Flushes the temporary file to the device, runs `check` on it, gives it its final permission bits (and
    // owner) and moves it into place: over the source in place, over the destination when it may be
    // replaced, and otherwise only where no file exists (kTkDuplicateItem when one appeared meanwhile).
    [[nodiscard]] TkStatus Commit(const OutputCheck& check = nullptr);

    // Commit in steps, for outputs made durable together with others (OutputBatch): Seal runs `check` and
    // gives the file its final permission bits (and owner) without flushing it; once its data is on the
    // device, Place moves it into place. Its folder is then to be flushed.
    [[nodiscard]] TkStatus Seal(const OutputCheck& check);
    [[nodiscard]] TkStatus Place();
    // After Place, once the move is durable: lets go of the file it replaced (its blocks are freed now).
    void ReleaseReplaced() { existing_ = FileObject(); }
    // Where the output goes.
    [[nodiscard]] const std::string& destination() const { return destination_; }
    // The destination's folder, open from Begin until the output is let go (for reading, or for the *at calls
    // only when it cannot be read); flushing it makes the move durable.
    [[nodiscard]] int folder() const { return folder_; }
    // The device of that folder, which holds the output too.
    [[nodiscard]] dev_t device() const { return device_; }

  private:
    [[nodiscard]] TkStatus Start(const std::string& sourcePath, const OutputTarget& target, OutputBits bits);
    [[nodiscard]] TkStatus MoveIntoPlace();
    void Discard();

    std::string destination_;
    std::string name_;           // the destination's last component
    std::string temporaryName_;  // the temporary file's name in the folder
    int folder_ = -1;
    dev_t device_ = 0;
    bool inPlace_ = false;
    bool replace_ = false;
    bool keepTimes_ = false;
    OutputBits bits_ = OutputBits::kAsSource;
    struct stat source_ {};
    FileObject temporary_;
    FileObject existing_;
    bool active_ = false;
};

// Whether `name` (a file name, not a path) is that of an output's temporary file: a folder walk passes such
// files by, as leftovers of an interrupted run that the next output made in their folder removes.
[[nodiscard]] bool IsTemporaryOutputName(std::string_view name);

// Takes over a finished output (written, not yet flushed) and the check it must pass before it takes its
// place, and tells whether it was taken; an output it leaves behind is discarded.
using OutputCommit = std::function<TkStatus(ReplacingOutput& output, const OutputCheck& check)>;

// Hands a finished output to `commit`, or commits it at once when there is none.
[[nodiscard]] TkStatus CommitOutput(ReplacingOutput& output, const OutputCheck& check,
                                    const OutputCommit& commit);
