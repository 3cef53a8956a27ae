#pragma once

#include <string>

#include "container/file_object.h"
#include "crypto/status.h"

// What a file is, told from its first bytes read through an open descriptor: plain, a native encrypted file,
// a portable container, or a file that carries the mark of one of the two formats but fails its checks. The
// explorer's "Encrypted" column takes the damaged kinds as plain; the command line reports them.

enum class FileKind {
    kPlain,
    kNative,
    kContainer,
    kDamagedNative,     // starts with the native magic, but a check of the header or its records failed
    kDamagedContainer,  // starts as a container header, but the header does not open
};

struct FileClassification {
    FileKind kind = FileKind::kPlain;
    // For the damaged kinds: the rule that failed, in words ("the records document's checksum does not
    // match").
    std::string fault;
};

// Classifies the open file `file`. Only a failure to read it is returned as a status; whatever can be read
// is classified.
[[nodiscard]] TkStatus ClassifyFile(const FileObject& file, FileClassification& out);

// Reads back the header of an encrypted output that has just been written and flushed, through `file`, and
// checks that it opens as `expected` (kNative: the header and its records document; kContainer: the header
// with at least one key slot). kTkBadData when it does not.
[[nodiscard]] TkStatus VerifyEncryptedOutput(const FileObject& file, FileKind expected);
