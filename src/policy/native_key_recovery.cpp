/*
 * Recovers a native file's key-set key in a fixed order, stopping at the first success. It first
 * checks the run's memory by the whole records document, then by the parsed records. Then come the
 * certificate records, then the cached passwords, and last a password dialog loop. Every success
 * after the first check is remembered under the document, so the same header opens from memory
 * next time. A password record that opens is also remembered on its own.
 */
#include "policy/native_key_recovery.h"

#include <new>
#include <vector>

#include "certs/certificate_keys.h"
#include "container/native_file.h"
#include "crypto/secret.h"
#include "encoding/encodings.h"
#include "policy/password_loop.h"

namespace {

constexpr uint32_t kAnyRecordType = 0xF0;

// The records of a header's records document, or kTkBadArgument when they cannot be read.
TkStatus ReadRecords(const std::vector<uint8_t>& document, KeySet& records) {
    const TkStatus status = ParseKeySet(records, document.data(), document.size());
    // Only a memory failure keeps its status. A parse error, a missing list or a list without any
    // record of kAnyRecordType all become kTkBadArgument.
    if (status == kTkNoMemory) return status;
    if (status != kTkOk || records.List() == nullptr || records.List()->CountOfType(kAnyRecordType) == 0)
        return kTkBadArgument;
    return kTkOk;
}

// The run's cached passwords on each password record in turn; the key a record gives is remembered.
bool OpenedFromCache(CredentialState& state, const KeyRecordList& passwordRecords, uint8_t key[32]) {
    for (size_t i = 0; i < passwordRecords.Size(); ++i) {
        // A record the cache cannot open is skipped. The first record that opens ends the search.
        if (state.credentials.TryCache(*passwordRecords.At(i), key) != kTkOk) continue;
        state.recoveredKeys.Remember(*passwordRecords.At(i), key);
        return true;
    }
    return false;
}

// Tries `password` on each password record in turn; the key a record gives is remembered.
// kTkRequestTooLarge when no record opened and every one asked for more rounds than any file of ours has.
TkStatus TryPassword(CredentialState& state, const KeyRecordList& passwordRecords,
                     std::u16string_view password, uint8_t key[32]) {
    SecretUtf8 utf8;
    TkStatus status = Utf16ToUtf8(password, utf8);
    if (status != kTkOk) return status;
    // This flag stays true only while every tried record reports kTkRequestTooLarge. Otherwise the
    // last record's status is returned.
    bool allTooCostly = true;
    for (size_t i = 0; i < passwordRecords.Size(); ++i) {
        status = OpenPasswordRecord(*passwordRecords.At(i), utf8.data(), key);
        if (status == kTkOk) {
            state.recoveredKeys.Remember(*passwordRecords.At(i), key);
            return kTkOk;
        }
        allTooCostly = allTooCostly && status == kTkRequestTooLarge;
    }
    return allTooCostly ? kTkRequestTooLarge : status;
}

}  // namespace

TkStatus RecoverNativeKey(CredentialState& state, Ui& ui, const FileObject& file,
                          std::u16string_view displayName, uint8_t key[32]) {
    state.attempts.StartFile(PasswordFileOf(file.descriptor));
    try {
        std::vector<uint8_t> document;
        // Any header read failure is reported as kTkBadArgument.
        if (ReadNativeHeader(file, nullptr, &document) != kTkOk) return kTkBadArgument;
        // This check comes before parsing, so a header already opened in this run is not parsed
        // again.
        if (state.recoveredKeys.Recall(document, key)) return kTkOk;
        KeySet records;
        TkStatus status = ReadRecords(document, records);
        if (status != kTkOk) return status;
        const KeyRecordList& list = *records.List();
        // Remembering under the whole document lets the Recall above answer this file's next
        // recovery directly.
        const auto opened = [&] {
            state.recoveredKeys.Remember(document, key);
            return kTkOk;
        };
        if (state.recoveredKeys.Recall(list, key)) return opened();
        if (state.certificates != nullptr) {
            status = OpenCertificateRecords(*state.certificates, list, key);
            // Any other certificate failure falls through to the password records. Only success
            // and memory failure end here.
            if (status == kTkOk || status == kTkNoMemory) return status;
        }
        KeyRecordListRef passwordRecords;
        status = SelectKeyRecords(list, kKeyTypePassword, u"", u"", u"", passwordRecords);
        // A failed selection means there is no password record to try, so the user is told a
        // certificate is needed.
        if (status != kTkOk) {
            ui.ShowMessage(str::kCertificateNeeded);
            return status;
        }
        if (OpenedFromCache(state, *passwordRecords, key)) return opened();
        PasswordLoop loop;
        loop.fileName = std::u16string(displayName);
        loop.flow = PasswordFlow::kNativeFile;
        loop.waitWindowAfterAnswer = true;
        // Each password the loop obtains is tried on every password record. The loop's own status
        // is returned when it ends without kTkOk.
        status = AskPasswordUntilOpened(state, ui, loop, [&](std::u16string_view password) {
            return TryPassword(state, *passwordRecords, password, key);
        });
        return status == kTkOk ? opened() : status;
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}
