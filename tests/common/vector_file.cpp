/*
 * Parses known-answer files into records. ReadVectorFileIn reads the file line by line. It drops
 * '#' comments and surrounding whitespace, and gathers "name = value" pairs into the current
 * record until a blank line or the end of the file flushes that record. A record's accessors look
 * a field up by name and throw with the record's "file:line" when it is absent. Bytes and Number
 * then convert the text through HexToBytes or stoull, and BytesToHex reverses HexToBytes with
 * lowercase digits.
 */
#include "vector_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF files read like LF files: " ab
// \r" gives "ab", and an all-blank line gives "".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

const std::string& VectorRecord::Text(const std::string& name) const {
    const auto found = fields.find(name);
    if (found == fields.end()) throw std::runtime_error(Where() + ": no field " + name);
    return found->second;
}

std::vector<uint8_t> VectorRecord::Bytes(const std::string& name) const {
    return HexToBytes(Text(name));
}

uint64_t VectorRecord::Number(const std::string& name) const {
    // Base 0 lets stoull pick the base from the prefix: "0x10" is 16, "010" is 8 and "16" is 16.
    // Text that is not a number throws std::invalid_argument.
    return std::stoull(Text(name), nullptr, 0);
}

std::string VectorRecord::Where() const {
    return file + ":" + std::to_string(line);
}

// A missing file only fails the calling test; getline on the unopened stream then returns false at
// once, so the result is empty.
std::vector<VectorRecord> ReadVectorFileIn(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    std::ifstream in(path);
    EXPECT_TRUE(in.is_open()) << "cannot open " << path;
    std::vector<VectorRecord> records;
    VectorRecord current;
    std::string line;
    int number = 0;
    // Only records holding a field are kept, so runs of blank or comment-only lines add nothing;
    // the reset starts the next record clean.
    auto flush = [&] {
        if (!current.fields.empty()) records.push_back(current);
        current = VectorRecord{};
    };
    while (std::getline(in, line)) {
        ++number;
        // Everything from the first '#' on is dropped, so a value cannot hold '#', and a
        // comment-only line ends the current record just as a blank line does.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            flush();
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            throw std::runtime_error(path + ":" + std::to_string(number) + ": no '='");
        // File and line are taken from the record's first field, so Where() points at the record's
        // start.
        if (current.fields.empty()) {
            current.file = name;
            current.line = number;
        }
        // Only the first '=' splits the line, so values may contain '='; a name repeated within a
        // record keeps its last value.
        current.fields[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
    }
    flush();
    return records;
}

std::vector<uint8_t> HexToBytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : hex) {
        // Whitespace anywhere is skipped, so "de ad" and "dead" both give {0xde, 0xad}.
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    }
    if (digits.size() % 2 != 0) throw std::runtime_error("odd hex length: " + hex);
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string BytesToHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        // High nibble first: 0xa5 gives "a5".
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}
