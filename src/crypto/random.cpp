#include "random.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "cipher.h"
#include "drbg.h"
#include "shared_context.h"
#include "wipe.h"

namespace {

constexpr size_t kSeedLength = 64;
constexpr size_t kRefillLength = 48;
constexpr uint8_t kPersonalisation[] = {'C', 'a', 'l', 'l', 'i', 'o', 'p', 'e'};

// The interface thread and the workers share one generator; every request and its lazy creation run under
// this lock so that no two callers are ever handed the same bytes.
std::mutex gRandomMutex;
TkDrbg* gProgramDrbg = nullptr;
// Counts the forks on the way to this process (a child's handler adds one); the generator's state belongs to
// the process whose count it was seeded or re-seeded at. A forked child inherits that state byte for byte;
// drawing from it unchanged would hand the child the very bytes the parent draws next. A counter the fork
// itself bumps costs a draw nothing, where asking for the process id would cost a system call each time.
std::atomic<unsigned> gForks{0};
unsigned gOwner = 0;

void CountFork() {
    gForks.fetch_add(1, std::memory_order_relaxed);
}

// In a process other than the generator's owner (a forked child), re-seeds from the operating system before
// anything is drawn: fresh pool bytes for the entropy input and fresh additional input, so the child's state
// shares nothing usable with the parent's. Called with the lock held.
TkStatus ReseedAfterFork(TkDrbg* drbg) {
    const unsigned self = gForks.load(std::memory_order_relaxed);
    if (self == gOwner) return kTkOk;
    uint8_t fresh[kRefillLength + 32];
    TkStatus status = OsRandom(fresh, sizeof(fresh));
    if (status == kTkOk) status = TkDrbgAddEntropy(drbg, fresh, kRefillLength);
    if (status == kTkOk) status = TkDrbgReseed(drbg, fresh + kRefillLength, sizeof(fresh) - kRefillLength);
    SecureWipe(fresh, sizeof(fresh));
    if (status == kTkOk) gOwner = self;
    return status;
}

// Creates, seeds and installs the shared generator. Called with the lock held.
TkStatus CreateProgramDrbg(TkContext* context) {
    TkDrbg* drbg = nullptr;
    TkStatus status = TkNewDrbg(context, &drbg);
    if (status != kTkOk) return status;
    uint8_t seed[kSeedLength];
    status = OsRandom(seed, sizeof(seed));
    if (status == kTkOk) status = TkDrbgAddEntropy(drbg, seed, sizeof(seed));
    if (status == kTkOk) status = TkDrbgInstantiate(drbg, kPersonalisation, sizeof(kPersonalisation));
    SecureWipe(seed, sizeof(seed));
    if (status != kTkOk) {
        TkFreeObject(&drbg->header);
        return status;
    }
    static const bool counting = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    if (!counting) {
        TkFreeObject(&drbg->header);
        return kTkNotReady;
    }
    gProgramDrbg = drbg;
    gOwner = gForks.load(std::memory_order_relaxed);
    context->randomUserData = drbg;
    context->randomCallback = DrbgRandomCallback;
    return kTkOk;
}

}  // namespace

TkStatus DrbgRandomCallback(void* generator, const uint8_t* additional, size_t additionalLength, uint8_t* out,
                            size_t length) {
    std::lock_guard lock(gRandomMutex);
    auto* drbg = static_cast<TkDrbg*>(generator);
    TkStatus status = drbg == gProgramDrbg ? ReseedAfterFork(drbg) : kTkOk;
    if (status == kTkOk) status = TkDrbgGenerate(drbg, additional, additionalLength, out, length);
    if (status != kTkNoEntropy) return status;
    uint8_t refill[kRefillLength];
    status = OsRandom(refill, sizeof(refill));
    if (status == kTkOk) status = TkDrbgAddEntropy(drbg, refill, sizeof(refill));
    SecureWipe(refill, sizeof(refill));
    if (status != kTkOk) return status;
    return TkDrbgGenerate(drbg, additional, additionalLength, out, length);
}

TkStatus InstallProgramRandom() {
    TkContext* context = SharedToolkitContext();
    if (context == nullptr) return kTkNotReady;
    std::lock_guard lock(gRandomMutex);
    return gProgramDrbg != nullptr ? kTkOk : CreateProgramDrbg(context);
}

TkStatus CryptoRandom(uint8_t* out, size_t length) {
    if (out == nullptr || length == 0) return kTkBadArgument;
    const TkStatus installed = InstallProgramRandom();
    if (installed != kTkOk) return installed;
    for (size_t offset = 0; offset < length; offset += kTkDrbgMaxRequest) {
        const TkStatus status = TkContextRandom(SharedToolkitContext(), out + offset,
                                                std::min(kTkDrbgMaxRequest, length - offset));
        if (status != kTkOk) return status;
    }
    return kTkOk;
}

TkStatus RandomKey32(uint8_t out[32]) {
    if (out == nullptr) return kTkBadArgument;
    TkStatus status = CryptoRandom(out, 32);
    if (status != kTkOk) return status;
    // Whitening: encrypt the key under a second random key that is then thrown away, so the returned key is
    // not raw generator output. A failed draw leaves the whitening key zero, which still permutes the key.
    uint8_t whitening[32] = {};
    (void)CryptoRandom(whitening, sizeof(whitening));
    TkCipher* cipher = nullptr;
    status = TkNewCipher(SharedToolkitContext(), kTkCipherAes256, &cipher);
    if (status == kTkOk) {
        TkCipherSetKey(cipher, whitening);
        status = TkCipherEncryptBlock(cipher, out, out);
        if (status == kTkOk) status = TkCipherEncryptBlock(cipher, out + 16, out + 16);
        TkFreeObject(&cipher->header);
    }
    SecureWipe(whitening, sizeof(whitening));
    return status;
}

void ReleaseProgramRandom() {
    std::lock_guard lock(gRandomMutex);
    if (gProgramDrbg == nullptr) return;
    TkFreeObject(&gProgramDrbg->header);
    gProgramDrbg = nullptr;
}
