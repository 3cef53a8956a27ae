// AES on lookup tables: the portable path, used where the processor has no AES instructions or a context
// forces portable code. The tables are derived once from the FIPS 197 definitions instead of being stored.
// Table lookups are indexed by secret bytes, so this path does not resist cache-timing observers; the AES-NI
// path does.

#include "aes_inner.h"
#include "inner.h"
#include "wipe.h"

namespace tk {
namespace {

uint8_t gSbox[256];
uint8_t gInvSbox[256];
// Round tables: gEncrypt[r][x] is the MixColumns column contributed by S-box output S[x] sitting in row r,
// and gDecrypt[r][x] the InvMixColumns column contributed by InvS[x] in row r; a round is then four lookups
// per column.
uint32_t gEncrypt[4][256];
uint32_t gDecrypt[4][256];

// Multiplication by x in GF(2^8) modulo the field polynomial x^8 + x^4 + x^3 + x + 1 (0x11B), FIPS 197
// section 4.2.1.
uint8_t Xtime(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ ((a >> 7) * 0x1B));
}

uint8_t Multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (; b != 0; b >>= 1, a = Xtime(a)) {
        if (b & 1) product ^= a;
    }
    return product;
}

uint8_t Rotl8(uint8_t b, int n) {
    return static_cast<uint8_t>((b << n) | (b >> (8 - n)));
}

uint32_t Column(uint8_t row0, uint8_t row1, uint8_t row2, uint8_t row3) {
    return uint32_t{row0} | (uint32_t{row1} << 8) | (uint32_t{row2} << 16) | (uint32_t{row3} << 24);
}

uint32_t Rotl32(uint32_t v, int n) {
    return (v << n) | (v >> ((32 - n) & 31));
}

void Build() {
    // Powers of the generator x + 1 give every nonzero element; they yield the multiplicative inverses.
    uint8_t power[255];
    uint8_t logarithm[256] = {};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = p;
        logarithm[p] = static_cast<uint8_t>(i);
        p = static_cast<uint8_t>(p ^ Xtime(p));
    }
    for (int x = 0; x < 256; ++x) {
        // FIPS 197 section 5.1.1: the inverse in GF(2^8) (0 maps to 0), then the affine transformation, whose
        // matrix form is b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63.
        const uint8_t b = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
        const auto s = static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
        gSbox[x] = s;
        gInvSbox[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        // MixColumns multiplies each column by {03}x^3 + {01}x^2 + {01}x + {02} (section 5.1.3);
        // InvMixColumns by {0b}x^3 + {0d}x^2 + {09}x + {0e} (section 5.3.3). Row r's table is row 0's rotated
        // by r bytes.
        const uint8_t s = gSbox[x];
        const uint8_t v = gInvSbox[x];
        const uint32_t encrypt = Column(Multiply(s, 2), s, s, Multiply(s, 3));
        const uint32_t decrypt = Column(Multiply(v, 14), Multiply(v, 9), Multiply(v, 13), Multiply(v, 11));
        for (int r = 0; r < 4; ++r) {
            gEncrypt[r][x] = Rotl32(encrypt, 8 * r);
            gDecrypt[r][x] = Rotl32(decrypt, 8 * r);
        }
    }
}

uint8_t Byte(uint32_t word, int n) {
    return static_cast<uint8_t>(word >> (8 * n));
}

uint32_t SubWord(uint32_t w) {
    return Column(gSbox[Byte(w, 0)], gSbox[Byte(w, 1)], gSbox[Byte(w, 2)], gSbox[Byte(w, 3)]);
}

// InvMixColumns of one column: InvS undoes the S inside the decryption tables.
uint32_t InvMixColumn(uint32_t w) {
    return gDecrypt[0][gSbox[Byte(w, 0)]] ^ gDecrypt[1][gSbox[Byte(w, 1)]] ^ gDecrypt[2][gSbox[Byte(w, 2)]] ^
           gDecrypt[3][gSbox[Byte(w, 3)]];
}

// One full round for column c: ShiftRows moves row r of column c + r (encryption) or c - r (decryption) into
// column c, `step` being 1 or 3; SubBytes and (Inv)MixColumns come from the tables; then AddRoundKey.
uint32_t Round(const uint32_t (*tables)[256], const uint32_t* s, int c, int step, uint32_t roundKey) {
    return tables[0][Byte(s[c], 0)] ^ tables[1][Byte(s[(c + step) & 3], 1)] ^
           tables[2][Byte(s[(c + 2 * step) & 3], 2)] ^ tables[3][Byte(s[(c + 3 * step) & 3], 3)] ^ roundKey;
}

// The last round has no (Inv)MixColumns: only the S-box, ShiftRows and AddRoundKey.
uint32_t LastRound(const uint8_t* box, const uint32_t* s, int c, int step, uint32_t roundKey) {
    return Column(box[Byte(s[c], 0)], box[Byte(s[(c + step) & 3], 1)], box[Byte(s[(c + 2 * step) & 3], 2)],
                  box[Byte(s[(c + 3 * step) & 3], 3)]) ^
           roundKey;
}

// Both ciphers share one loop: FIPS 197 section 5.1 for encryption and the equivalent inverse cipher of
// section 5.3.5 for decryption, which has the same structure with the inverse tables and a transformed
// schedule.
void Run(const uint32_t* schedule, uint32_t rounds, const uint32_t (*tables)[256], const uint8_t* box,
         int step, const uint8_t* in, uint8_t* out) {
    uint32_t s[4];
    uint32_t t[4];
    for (int c = 0; c < 4; ++c) s[c] = LoadLe32(in + 4 * c) ^ schedule[c];
    for (uint32_t round = 1; round < rounds; ++round) {
        for (int c = 0; c < 4; ++c) t[c] = Round(tables, s, c, step, schedule[4 * round + c]);
        for (int c = 0; c < 4; ++c) s[c] = t[c];
    }
    for (int c = 0; c < 4; ++c) t[c] = LastRound(box, s, c, step, schedule[4 * rounds + c]);
    for (int c = 0; c < 4; ++c) StoreLe32(out + 4 * c, t[c]);
    SecureWipe(s, sizeof(s));
    SecureWipe(t, sizeof(t));
}

}  // namespace

void BuildAesTables() {
    static const bool built = (Build(), true);
    (void)built;
}

void AesTableSetKey(AesTableKey* state, const uint8_t* key, size_t keySize) {
    BuildAesTables();  // a no-op after TkInit; keeps a key set before it from using empty tables
    const uint32_t rounds = static_cast<uint32_t>(keySize / 4 + 6);
    state->rounds = rounds;
    ExpandAesKey(state->encrypt, key, keySize, SubWord);
    // Equivalent inverse cipher schedule: the round keys in reverse order, the inner ones through
    // InvMixColumns.
    for (uint32_t round = 0; round <= rounds; ++round) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = state->encrypt[4 * (rounds - round) + c];
            state->decrypt[4 * round + c] = (round == 0 || round == rounds) ? w : InvMixColumn(w);
        }
    }
}

void AesTableEncrypt(const AesTableKey* state, const uint8_t* in, uint8_t* out) {
    Run(state->encrypt, state->rounds, gEncrypt, gSbox, 1, in, out);
}

void AesTableDecrypt(const AesTableKey* state, const uint8_t* in, uint8_t* out) {
    Run(state->decrypt, state->rounds, gDecrypt, gInvSbox, 3, in, out);
}

}  // namespace tk
