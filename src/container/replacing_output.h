#pragma once

#include <string>

#include "container/file_object.h"
#include "crypto/status.h"

// An output file written beside its destination under a temporary name and renamed over it only when
// complete, so that a failure never leaves a half-written file and never destroys the file it was to replace.
// An existing destination is opened for writing without sharing for the whole time, so the checks of a direct
// write still apply (read-only: kTkModeDenied; open elsewhere: kTkAlreadySet), and the new file takes its
// permission bits.
class ReplacingOutput {
  public:
    ReplacingOutput() = default;
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;
    ~ReplacingOutput();  // removes the temporary file unless committed

    // Creates and opens the temporary file in the destination's folder.
    [[nodiscard]] TkStatus Begin(const std::string& destination);
    // For converting a file in place: the destination is also the input, held open for reading without
    // sharing until the commit (existing()). A read-only file can be converted: the rename replaces it and
    // the new file keeps its permission bits.
    [[nodiscard]] TkStatus BeginRewrite(const std::string& path);
    // The destination as it was, open (exclusively) when it existed.
    [[nodiscard]] const FileObject& existing() const { return existing_; }
    // The temporary file, open for writing without sharing.
    [[nodiscard]] FileObject& file() { return temporary_; }
    // Flushes the temporary file to the device and renames it over the destination.
    [[nodiscard]] TkStatus Commit();

  private:
    [[nodiscard]] TkStatus Start(const std::string& destination, uint32_t existingOpenFlags, bool mustExist);
    void Discard();

    std::string destination_;
    FileObject temporary_;
    FileObject existing_;
    bool active_ = false;
};
