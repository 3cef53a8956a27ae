/*
 * Checks the toolkit's HMAC against the RFC 4231 and RFC 2202 vector files and against OpenSSL's
 * HMAC on random keys and messages, then checks how it refuses bad arguments and behaves while the
 * toolkit is not operational. Each test builds an object with NewHmac, feeds it through Update or
 * Mac, and compares hex strings so that a mismatch prints readably. Objects are held in TkOwned so
 * they are freed through their header even when an assertion returns early. The not-operational
 * test relies on RestoreOnExit to give the toolkit back to the tests that share the same context.
 */
#include <openssl/hmac.h>

#include <cstring>

#include "common/toolkit_environment.h"
#include "common/vector_file.h"
#include "crypto/hash.h"
#include "hash_test_support.h"

namespace {

// On failure the EXPECT reports the digest id, and the result is whatever TkNewHmac left in the
// pointer, which starts as null.
TkHmac* NewHmac(uint32_t id, const std::vector<uint8_t>& key) {
    TkHmac* hmac = nullptr;
    EXPECT_EQ(TkNewHmac(SharedToolkitContext(), id, key.data(), key.size(), &hmac), kTkOk) << id;
    return hmac;
}

// An empty vector has no buffer to point at, and a null pointer is refused: the empty message needs no
// update.
void Update(TkHmac* hmac, const std::vector<uint8_t>& data, size_t from, size_t to) {
    // A non-empty vector whose from equals to still reaches the call with length zero, which
    // happens when two of RandomCuts' points coincide.
    if (data.empty()) return;
    EXPECT_EQ(TkHmacUpdate(hmac, data.data() + from, to - from), kTkOk);
}

std::vector<uint8_t> Mac(TkHmac* hmac, const std::vector<uint8_t>& message) {
    Update(hmac, message, 0, message.size());
    // The output is sized by the descriptor the object was built with, so the same helper serves
    // every digest, for example 48 bytes for SHA-384.
    std::vector<uint8_t> mac(hmac->hash->descriptor->digestSize);
    EXPECT_EQ(TkHmacFinal(hmac, mac.data()), kTkOk);
    return mac;
}

std::vector<uint8_t> OpenSslMac(uint32_t id, const std::vector<uint8_t>& key,
                                const std::vector<uint8_t>& message) {
    // For the empty key OpenSSL gets a pointer to this single byte together with length 0 instead
    // of the vector's possibly null data pointer.
    static const uint8_t kNoKey = 0;
    std::vector<uint8_t> mac(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_NE(HMAC(OpenSslDigest(id), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
                   message.data(), message.size(), mac.data(), &length),
              nullptr);
    mac.resize(length);
    return mac;
}

// Restores the toolkit in its destructor, so a failing assertion inside the scope still leaves
// later tests an operational toolkit.
struct RestoreOnExit {
    ~RestoreOnExit() { RestoreToolkit(); }
};

// Each record is checked once per id: the digest's registry name is also the field that holds its
// expected MAC, and an optional Truncate field shortens the computed MAC before the comparison.
void CheckRfcFile(const char* file, std::initializer_list<uint32_t> ids) {
    const auto records = ReadVectorFile(file);
    // An empty or unreadable file would otherwise pass without checking anything.
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) {
        for (uint32_t id : ids) {
            const std::string name = TkFindHash(id)->name;
            TkOwned<TkHmac> hmac(NewHmac(id, record.Bytes("Key")));
            auto mac = Mac(hmac.get(), record.Bytes("Data"));
            if (record.Has("Truncate")) mac.resize(record.Number("Truncate"));
            EXPECT_EQ(BytesToHex(mac), BytesToHex(record.Bytes(name))) << name << " " << record.Where();
        }
    }
}

TEST(Hmac, ReproducesRfc4231) {
    CheckRfcFile("hmac_rfc4231.txt", {kTkHashSha224, kTkHashSha256, kTkHashSha384, kTkHashSha512});
}

TEST(Hmac, ReproducesRfc2202ForSha1) {
    CheckRfcFile("hmac_rfc2202.txt", {kTkHashSha1});
}

// Keys around the block size and messages split anywhere; each object is reused after a reset.
TEST(Hmac, MatchesOpenSslForShortBlockSizedAndLongKeys) {
    std::mt19937 random(2104);
    for (uint32_t id : kShaIds) {
        const size_t block = TkFindHash(id)->blockSize;
        // Key lengths straddle the block size, for SHA-256 with its 64-byte block giving 0, 1, 20,
        // 63, 64, 65 and 192, because keys longer than the block are hashed first.
        for (size_t keyLength : {size_t{0}, size_t{1}, size_t{20}, block - 1, block, block + 1, 3 * block}) {
            const auto key = RandomBytes(random, keyLength);
            TkOwned<TkHmac> hmac(NewHmac(id, key));
            // Message lengths sit on and around block boundaries, and 2 * block + 3 ends in a
            // partial block.
            for (size_t length : {size_t{0}, size_t{1}, block - 1, block, 2 * block + 3, 5 * block}) {
                const auto message = RandomBytes(random, length);
                const auto cuts = RandomCuts(random, length);
                // cuts begins at 0 and ends at length, so consecutive pairs cover the message
                // exactly once, in order.
                for (size_t i = 1; i < cuts.size(); ++i) Update(hmac.get(), message, cuts[i - 1], cuts[i]);
                std::vector<uint8_t> mac(TkFindHash(id)->digestSize);
                ASSERT_EQ(TkHmacFinal(hmac.get(), mac.data()), kTkOk);
                EXPECT_EQ(BytesToHex(mac), BytesToHex(OpenSslMac(id, key, message)))
                    << TkFindHash(id)->name << " key " << keyLength << " message " << length;
                // One object serves every message length for this key, so each comparison after
                // the first depends on Reset returning it to its freshly keyed state.
                TkHmacReset(hmac.get());
            }
        }
    }
}

// Reads the stored key fields directly and compares MACs: a 64-byte key must be kept as it is,
// while a 65-byte key must be kept as its 32-byte SHA-256 digest.
TEST(Hmac, OnlyKeysLongerThanTheBlockAreReplacedByTheirDigest) {
    std::mt19937 random(65);
    const auto message = RandomBytes(random, 40);
    for (size_t keyLength : {size_t{64}, size_t{65}}) {
        const auto key = RandomBytes(random, keyLength);
        const auto keyDigest = OpenSslDigestOf(kTkHashSha256, key);
        TkOwned<TkHmac> withKey(NewHmac(kTkHashSha256, key));
        TkOwned<TkHmac> withDigest(NewHmac(kTkHashSha256, keyDigest));
        // With keyLength 65, stored is the 32-byte digest, so both objects hold the same key and
        // their MACs match; with 64 the keys differ and the MACs must differ too.
        const auto stored = keyLength > 64 ? keyDigest : key;
        ASSERT_EQ(withKey->keyLength, stored.size());
        EXPECT_EQ(std::memcmp(withKey->key, stored.data(), stored.size()), 0);
        const bool same = Mac(withKey.get(), message) == Mac(withDigest.get(), message);
        EXPECT_EQ(same, keyLength > 64) << keyLength;
    }
}

TEST(Hmac, RefusesBadArguments) {
    const uint8_t key[4] = {1, 2, 3, 4};
    TkContext invalidContext{};
    struct Case {
        const char* what;
        TkContext* context;
        uint32_t id;
        const uint8_t* key;
        size_t keyLength;
    };
    const Case cases[] = {
        {"SHAKE-128", SharedToolkitContext(), 21, key, 4},
        {"SHAKE-256", SharedToolkitContext(), 22, key, 4},
        {"an unregistered id", SharedToolkitContext(), 1, key, 4},
        {"Checksum16, whose digest is longer than its block", SharedToolkitContext(), kTkHashChecksum16, key,
         4},
        {"a null key with a length", SharedToolkitContext(), kTkHashSha256, nullptr, 4},
        {"an invalid context", &invalidContext, kTkHashSha256, key, 4},
        {"a null context", nullptr, kTkHashSha256, key, 4},
    };
    for (const auto& c : cases) {
        // out starts as a non-null sentinel, so the check below proves that a refused call writes
        // null rather than leaving the pointer untouched.
        TkHmac* out = reinterpret_cast<TkHmac*>(uintptr_t{1});
        EXPECT_EQ(TkNewHmac(c.context, c.id, c.key, c.keyLength, &out), kTkBadArgument) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    EXPECT_EQ(TkNewHmac(SharedToolkitContext(), kTkHashSha256, key, 4, nullptr), kTkBadArgument);

    // A null key of length 0 is the empty key.
    TkHmac* empty = nullptr;
    ASSERT_EQ(TkNewHmac(SharedToolkitContext(), kTkHashSha256, nullptr, 0, &empty), kTkOk);
    TkOwned<TkHmac> emptyKey(empty);

    const std::vector<uint8_t> message{'H', 'i'};
    // The copy's header claims the hash type, so update, final, reset and destroy are each tried
    // on an object of the wrong type, while the real object is never touched.
    TkHmac wrongType = *emptyKey;
    wrongType.header.type = kTkTypeHash;
    uint8_t mac[32];
    EXPECT_EQ(TkHmacUpdate(nullptr, message.data(), 2), kTkBadArgument);
    EXPECT_EQ(TkHmacUpdate(&wrongType, message.data(), 2), kTkBadArgument);
    EXPECT_EQ(TkHmacUpdate(emptyKey.get(), nullptr, 2), kTkBadArgument);
    EXPECT_EQ(TkHmacFinal(nullptr, mac), kTkBadArgument);
    EXPECT_EQ(TkHmacFinal(&wrongType, mac), kTkBadArgument);
    EXPECT_EQ(TkHmacFinal(emptyKey.get(), nullptr), kTkBadArgument);
    // Reset returns nothing, so these two calls only have to return on a wrong type or null
    // without crashing.
    TkHmacReset(&wrongType);
    TkHmacReset(nullptr);
    EXPECT_EQ(emptyKey->header.destroy(&wrongType.header), kTkBadArgument);
    // Starts as a non-null sentinel, like out above; clone must report unavailable and null it.
    TkObjectHeader* clone = reinterpret_cast<TkObjectHeader*>(uintptr_t{1});
    EXPECT_EQ(emptyKey->header.clone(&emptyKey->header, &clone), kTkUnavailable);
    EXPECT_EQ(clone, nullptr);

    // The refused calls left the object as it was.
    EXPECT_EQ(BytesToHex(Mac(emptyKey.get(), message)), BytesToHex(OpenSslMac(kTkHashSha256, {}, message)));
}

// After feeding the message, the object goes through update, final and reset while not
// operational; its MAC afterwards still equals that of the three bytes fed before, so none of
// those calls changed it.
TEST(Hmac, EveryOperationButDestroyFailsWhenNotOperational) {
    const std::vector<uint8_t> key(16, 0x0B);
    const std::vector<uint8_t> message{'a', 'b', 'c'};
    TkOwned<TkHmac> hmac(NewHmac(kTkHashSha384, key));
    // Kept as a raw pointer so it can be freed inside the scope, showing that freeing still works
    // while every other operation fails.
    TkHmac* doomed = NewHmac(kTkHashSha256, key);
    ASSERT_EQ(TkHmacUpdate(hmac.get(), message.data(), message.size()), kTkOk);
    {
        RestoreOnExit restore;
        TkSetNotOperational();
        TkHmac* out = reinterpret_cast<TkHmac*>(uintptr_t{1});
        uint8_t mac[48];
        EXPECT_EQ(TkNewHmac(SharedToolkitContext(), kTkHashSha256, key.data(), key.size(), &out),
                  kTkNotOperational);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(TkHmacUpdate(hmac.get(), message.data(), message.size()), kTkNotOperational);
        EXPECT_EQ(TkHmacFinal(hmac.get(), mac), kTkNotOperational);
        TkHmacReset(hmac.get());
        EXPECT_EQ(TkFreeObject(&doomed->header), kTkOk);
    }
    std::vector<uint8_t> mac(48);
    ASSERT_EQ(TkHmacFinal(hmac.get(), mac.data()), kTkOk);
    EXPECT_EQ(BytesToHex(mac), BytesToHex(OpenSslMac(kTkHashSha384, key, message)));
}

}  // namespace
