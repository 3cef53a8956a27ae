/*
 * Serializes a policy record into the byte layout the trailer reader decodes, and can then append
 * the length and magic that let a program find the record at its own end. A local encoder appends
 * little-endian fields to the caller's vector and keeps one sticky flag. A field too long for its
 * count stops all later variable-length output, and the whole result is then discarded.
 */
#include "policy/policy_record_writer.h"

#include <limits>
#include <new>
#include <string>

#include "policy/policy_trailer.h"

namespace {

constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();

class RecordEncoder {
  public:
    explicit RecordEncoder(std::vector<uint8_t>& out) : out_(out) {}

    void Bool(bool value) { out_.push_back(value ? 1 : 0); }
    // The two's-complement bits are kept, so -1 is written as FF FF FF FF.
    void Int32(int32_t value) { Uint32(static_cast<uint32_t>(value)); }
    void Bytes(const std::vector<uint8_t>& bytes) {
        if (!Count(bytes.size())) return;
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    void Wide(const std::u16string& text) {
        if (!Count(text.size())) return;
        // Each unit goes low byte first: u"A" becomes the count 01 00 00 00, then 41 00.
        for (char16_t unit : text) {
            out_.push_back(static_cast<uint8_t>(unit));
            out_.push_back(static_cast<uint8_t>(unit >> 8));
        }
    }
    void Uint32(uint32_t value) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    [[nodiscard]] bool ok() const { return ok_; }

  private:
    // Once one count overflows, ok_ stays false and every later count writes nothing, so the
    // output is no longer decodable and the caller clears it.
    bool Count(uint64_t count) {
        if (count > kMaxCount) ok_ = false;
        if (!ok_) return false;
        Uint32(static_cast<uint32_t>(count));
        return true;
    }

    std::vector<uint8_t>& out_;
    bool ok_ = true;
};

}  // namespace

TkStatus EncodePolicyRecord(const PolicyRecord& record, std::vector<uint8_t>& out) {
    out.clear();
    try {
        RecordEncoder w(out);
        w.Bool(record.masterCertEnabled);
        w.Bytes(record.masterCertDer);
        w.Wide(record.masterCertName);
        w.Wide(record.masterCertSerial);
        w.Wide(record.masterCertStore);
        w.Bool(record.groupKeyEnabled);
        w.Wide(record.groupKeyData);
        w.Wide(record.groupKeyPublic);
        w.Wide(record.groupKeyId);
        w.Int32(record.minDigits);
        w.Int32(record.minLength);
        w.Int32(record.minLowercase);
        w.Int32(record.minSpecial);
        w.Int32(record.minUppercase);
        w.Wide(record.specialChars);
        w.Int32(record.maxAttempts);
        w.Int32(record.reservedValue);
        w.Int32(record.protectionMethod);
        w.Int32(record.encryptedNaming);
        // Leaves room for the length and magic, so the trailer's u32 length can still describe the
        // record.
        if (w.ok() && out.size() <= kMaxCount - kPolicyTrailerSize) return kTkOk;
        out.clear();
        return kTkRequestTooLarge;
    } catch (const std::bad_alloc&) {
        out.clear();
        return kTkNoMemory;
    }
}

TkStatus EncodePolicyTrailer(const PolicyRecord& record, std::vector<uint8_t>& out) {
    const TkStatus status = EncodePolicyRecord(record, out);
    if (status != kTkOk) return status;
    try {
        RecordEncoder w(out);
        // The record's own size, which the reader uses to step back from the end of the file to
        // the record's start.
        w.Uint32(static_cast<uint32_t>(out.size()));
        out.insert(out.end(), kPolicyMagic, kPolicyMagic + kPolicyMagicSize);
        return kTkOk;
    } catch (const std::bad_alloc&) {
        out.clear();
        return kTkNoMemory;
    }
}
