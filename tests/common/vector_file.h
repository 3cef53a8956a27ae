#pragma once

// Reads known-answer files: records of "Name = value" lines separated by blank lines; '#' starts a comment.
// Values are hexadecimal unless read with Text(); a record remembers the line it started on for messages.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct VectorRecord {
    std::string file;
    int line = 0;
    std::map<std::string, std::string> fields;

    [[nodiscard]] bool Has(const std::string& name) const { return fields.count(name) != 0; }
    [[nodiscard]] const std::string& Text(const std::string& name) const;
    [[nodiscard]] std::vector<uint8_t> Bytes(const std::string& name) const;
    [[nodiscard]] uint64_t Number(const std::string& name) const;
    // "file:line" for failure messages.
    [[nodiscard]] std::string Where() const;
};

// Every record of the file `name` in `folder`; fails the calling test when the file is missing.
std::vector<VectorRecord> ReadVectorFileIn(const std::string& folder, const std::string& name);

#ifdef CV_TEST_VECTORS
// Every record of `name` inside the layer's vectors folder (CV_TEST_VECTORS is defined for each layer's
// tests, not for the reader they share).
inline std::vector<VectorRecord> ReadVectorFile(const std::string& name) {
    return ReadVectorFileIn(CV_TEST_VECTORS, name);
}
#endif

std::vector<uint8_t> HexToBytes(const std::string& hex);
std::string BytesToHex(const std::vector<uint8_t>& bytes);
