#pragma once

#include <string>

#include "container/file_object.h"
#include "crypto/status.h"

// What a file is, told from its first bytes read through an open descriptor: plain, a native encrypted file,
// a portable container, or a file that carries the mark of one of the two formats but fails its checks. The
// explorer's "Encrypted" column takes the damaged kinds as plain; the command line reports them, so that a
// damaged file is never copied out as if it were its own plaintext.
//
// The marks: a native file starts with the four bytes "FFEx"; a container starts with the UTF-16LE text
// "<?xml" and holds the UTF-16LE name of its size comment, "CVTRSFileHeaderSize", within its first 8192 bytes
// (so an ordinary UTF-16 XML file stays plain).

enum class FileKind {
    kPlain,
    kNative,
    kContainer,
    kDamagedNative,     // carries the native mark, but a check of the header or its records document failed
    kDamagedContainer,  // starts as a container header, but the header does not open
};

struct FileClassification {
    FileKind kind = FileKind::kPlain;
    // For the damaged kinds: the rule that failed, in plain words, for "damaged native file: FAULT" and
    // "damaged container: FAULT". Native: "the file ends inside its header (4096 bytes expected, 1800
    // present)", "the header size 8192 does not match the records document's length (50 bytes)", "the mode
    // word 0x00060003 is not a known encryption mode", "the records document's checksum does not match",
    // "the records document cannot be read: its version is not 1.0", ... Container: "the header is not
    // well-formed XML", "no key check value", "the pad count 40 is out of range", "the file ends inside its
    // header", ... Empty for the other kinds.
    std::string fault;
};

// Classifies the open file `file`. Only a failure to read it is returned as a status; whatever can be read
// is classified.
[[nodiscard]] TkStatus ClassifyFile(const FileObject& file, FileClassification& out);

// The kind of the regular file at `path`, classified under a shared lock taken without waiting; plain when
// it cannot be opened or read (an operation on it then says why).
[[nodiscard]] FileKind KindOfPath(const std::string& path);

// Reads back the header of an encrypted output that has just been written and flushed, through `file`, and
// checks that it opens as `expected` (kNative: the header and its records document; kContainer: the header
// with at least one key slot). kTkBadData when it does not.
[[nodiscard]] TkStatus VerifyEncryptedOutput(const FileObject& file, FileKind expected);
