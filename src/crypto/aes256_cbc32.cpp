// The program's protection of a native file's 32-byte file key: AES-256-CBC with an all-zero IV over exactly
// two blocks, in place.

#include "cipher.h"
#include "inner.h"
#include "shared_context.h"

TkStatus Aes256Cbc32(const uint8_t key[32], uint8_t data[32], bool decrypt) {
    if (key == nullptr || data == nullptr) return kTkBadArgument;
    TkCipher* cipher = nullptr;
    TkStatus status = TkNewCipher(SharedToolkitContext(), kTkCipherAes256, &cipher);
    if (status != kTkOk) return status;
    TkCipherSetKey(cipher, key);
    uint8_t* first = data;
    uint8_t* second = data + 16;
    if (!decrypt) {
        // C1 = E(P1 xor 0); C2 = E(P2 xor C1).
        status = TkCipherEncryptBlock(cipher, first, first);
        tk::XorBytes(second, second, first, 16);
        if (status == kTkOk) status = TkCipherEncryptBlock(cipher, second, second);
    } else {
        // P2 = D(C2) xor C1 while C1 is still in place, then P1 = D(C1).
        status = TkCipherDecryptBlock(cipher, second, second);
        tk::XorBytes(second, second, first, 16);
        if (status == kTkOk) status = TkCipherDecryptBlock(cipher, first, first);
    }
    TkFreeObject(&cipher->header);
    return status;
}
