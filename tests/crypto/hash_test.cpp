/*
 * Tests the toolkit's hash objects against the FIPS 180 example file and against OpenSSL. The
 * checks cover each SHA digest over whole and randomly split messages, each compress routine the
 * processor can run, reset, cloning and raw state copies, and the Checksum16 byte sum. They also
 * cover the registry and its DigestInfo prefixes, argument checks, the not-operational mode and
 * allocation failure inside constructors. Objects are made through the shared toolkit context and
 * held in TkOwned, so they are freed on every exit path. RestoreOnExit and BudgetAllocator let
 * tests push the toolkit into failure states and still return it to normal.
 */
#include "crypto/hash.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "common/toolkit_environment.h"
#include "common/vector_file.h"
#include "crypto/inner.h"
#include "crypto/sha_inner.h"
#include "crypto/toolkit.h"
#include "hash_test_support.h"

namespace {

// Returns null, and records a failure, when the id is not accepted.
TkHash* NewHash(uint32_t id) {
    TkHash* hash = nullptr;
    EXPECT_EQ(TkNewHash(SharedToolkitContext(), id, &hash), kTkOk) << id;
    return hash;
}

std::vector<uint8_t> Final(TkHash* hash) {
    // The output buffer is sized from the descriptor, so the same helper works for 20-byte SHA-1
    // up to 64-byte SHA-512 and 2-byte Checksum16.
    std::vector<uint8_t> digest(hash->descriptor->digestSize);
    EXPECT_EQ(TkHashFinal(hash, digest.data()), kTkOk);
    return digest;
}

// Absorbs data[from, to). An empty vector has no buffer to point at, and a null pointer is refused.
void Update(TkHash* hash, const std::vector<uint8_t>& data, size_t from, size_t to) {
    if (data.empty()) return;
    EXPECT_EQ(TkHashUpdate(hash, data.data() + from, to - from), kTkOk);
}

std::vector<uint8_t> RecordMessage(const VectorRecord& record) {
    const std::string& text = record.Text("Message");
    std::vector<uint8_t> message;
    // The message is the text repeated "Repeat" times. The reserve is for that full product, so
    // long repeated records are built without regrowing.
    message.reserve(text.size() * record.Number("Repeat"));
    for (uint64_t i = 0; i < record.Number("Repeat"); ++i)
        message.insert(message.end(), text.begin(), text.end());
    return message;
}

// Brings the toolkit back even when an assertion ends the test early.
struct RestoreOnExit {
    // RestoreToolkit runs from the destructor, so it also runs when an ASSERT returns from the
    // test early.
    ~RestoreOnExit() { RestoreToolkit(); }
};

TEST(Hash, ObjectsReproduceTheFipsExamples) {
    for (const auto& record : ReadVectorFile("sha_fips180.txt")) {
        // TkOwned frees the hash when each loop pass ends.
        TkOwned<TkHash> hash(NewHash(HashIdByName(record.Text("Algorithm"))));
        const auto message = RecordMessage(record);
        Update(hash.get(), message, 0, message.size());
        EXPECT_EQ(BytesToHex(Final(hash.get())), BytesToHex(record.Bytes("Digest"))) << record.Where();
    }
}

// Hashes `message` with one compress routine, bypassing the process-wide choice.
template <typename State>
std::vector<uint8_t> DigestWith(void (*init)(void*), tk::CompressFn<State> compress, size_t digestSize,
                                const std::vector<uint8_t>& message) {
    State state;
    // init fills the state with the algorithm's starting values. SHA-224 and SHA-256 share one
    // state type and one compress routine but differ here.
    init(&state);
    tk::MdUpdate(state, message.data(), message.size(), compress);
    // MdFinal returns a pointer into the state. The digest is copied out before the state goes out
    // of scope.
    const uint8_t* digest = tk::MdFinal(state, compress);
    return {digest, digest + digestSize};
}

TEST(Hash, EveryCompressRoutineReproducesTheFipsExamples) {
    using Routine = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;
    struct Case {
        const char* algorithm;
        const char* routine;
        bool available;
        Routine digest;
    };
    // The SHA-NI routines are called only when the processor reports them.
    const bool ni = tk::CpuHasShaNi();
    const Case cases[] = {
        {"SHA1", "portable", true,
         [](const auto& m) {
             return DigestWith<tk::Sha1State>(tk::Sha1Init, tk::Sha1CompressPortable, 20, m);
         }},
        {"SHA1", "sha-ni", ni,
         [](const auto& m) { return DigestWith<tk::Sha1State>(tk::Sha1Init, tk::Sha1CompressNi, 20, m); }},
        {"SHA224", "portable", true,
         [](const auto& m) {
             return DigestWith<tk::Sha256State>(tk::Sha224Init, tk::Sha256CompressPortable, 28, m);
         }},
        {"SHA224", "sha-ni", ni,
         [](const auto& m) {
             return DigestWith<tk::Sha256State>(tk::Sha224Init, tk::Sha256CompressNi, 28, m);
         }},
        {"SHA256", "portable", true,
         [](const auto& m) {
             return DigestWith<tk::Sha256State>(tk::Sha256Init, tk::Sha256CompressPortable, 32, m);
         }},
        {"SHA256", "sha-ni", ni,
         [](const auto& m) {
             return DigestWith<tk::Sha256State>(tk::Sha256Init, tk::Sha256CompressNi, 32, m);
         }},
    };
    const auto records = ReadVectorFile("sha_fips180.txt");
    for (const auto& c : cases) {
        // Cases for missing extensions are skipped instead of failing.
        if (!c.available) continue;
        int checked = 0;
        for (const auto& record : records) {
            if (record.Text("Algorithm") != c.algorithm) continue;
            EXPECT_EQ(BytesToHex(c.digest(RecordMessage(record))), BytesToHex(record.Bytes("Digest")))
                << c.routine << " " << record.Where();
            ++checked;
        }
        // Every algorithm checked must have at least one record in the file, so a case cannot pass
        // by matching nothing.
        EXPECT_GT(checked, 0) << c.algorithm;
    }
}

TEST(Hash, ObjectsUseTheShaExtensionsExactlyWhenTheProcessorHasThem) {
    // This initializes the compiler's CPU data before querying it, so the query does not depend on
    // static initialization order.
    __builtin_cpu_init();
    const bool processorHasSha = __builtin_cpu_supports("sha") != 0;
    EXPECT_EQ(tk::CpuHasShaNi(), processorHasSha);
    // The routine in process-wide use must be the SHA-NI one exactly when the processor has the
    // extension.
    EXPECT_EQ(tk::Sha1CompressInUse(), processorHasSha ? &tk::Sha1CompressNi : &tk::Sha1CompressPortable);
    EXPECT_EQ(tk::Sha256CompressInUse(),
              processorHasSha ? &tk::Sha256CompressNi : &tk::Sha256CompressPortable);
    // Records in the test report which routine this machine used.
    RecordProperty("compress", processorHasSha ? "sha-ni" : "portable");
}

TEST(Hash, MatchesOpenSslOverMessagesSplitAnywhere) {
    std::mt19937 random(180);
    for (uint32_t id : kShaIds) {
        TkOwned<TkHash> hash(NewHash(id));
        const size_t block = hash->descriptor->blockSize;
        // Lengths run from 0 to three blocks plus one, so every position around the first three
        // block boundaries is tested. For SHA-256 that is 0 to 193.
        for (size_t length = 0; length <= 3 * block + 1; ++length) {
            const auto message = RandomBytes(random, length);
            const auto cuts = RandomCuts(random, length);
            // One object is reused across lengths, so reset must clear everything left by the
            // previous message.
            TkHashReset(hash.get());
            // Each consecutive pair of cut points becomes one update, so the message is fed in
            // random pieces.
            for (size_t i = 1; i < cuts.size(); ++i) Update(hash.get(), message, cuts[i - 1], cuts[i]);
            ASSERT_EQ(BytesToHex(Final(hash.get())), BytesToHex(OpenSslDigestOf(id, message)))
                << hash->descriptor->name << " length " << length;
        }
    }
}

TEST(Hash, ResetThenFinalGivesTheEmptyMessageDigest) {
    for (uint32_t id :
         {kTkHashSha1, kTkHashSha224, kTkHashSha256, kTkHashSha384, kTkHashSha512, kTkHashChecksum16}) {
        TkOwned<TkHash> hash(NewHash(id));
        const std::vector<uint8_t> message(200, 0x61);
        Update(hash.get(), message, 0, message.size());
        (void)Final(hash.get());
        TkHashReset(hash.get());
        // Checksum16 of the empty message is the sum 0, two zero bytes. The SHA digests come from
        // OpenSSL.
        const auto expected = id == kTkHashChecksum16 ? std::vector<uint8_t>{0, 0} : OpenSslDigestOf(id, {});
        EXPECT_EQ(BytesToHex(Final(hash.get())), BytesToHex(expected)) << id;
    }
}

TEST(Hash, Checksum16IsTheByteSumModulo65536BigEndian) {
    struct Case {
        std::vector<uint8_t> message;
        const char* digest;
    };
    const Case cases[] = {
        {{0x01}, "0001"},                           // the low byte comes second
        {{0xFF, 0x02}, "0101"},                     // a carry into the high byte
        {std::vector<uint8_t>(300, 0xFF), "2ad4"},  // 76500 wraps to 0x2AD4
    };
    std::mt19937 random(16);
    for (const auto& c : cases) {
        TkOwned<TkHash> hash(NewHash(kTkHashChecksum16));
        // The messages are also split at random, so the sum must carry correctly across update
        // boundaries.
        const auto cuts = RandomCuts(random, c.message.size());
        for (size_t i = 1; i < cuts.size(); ++i) Update(hash.get(), c.message, cuts[i - 1], cuts[i]);
        EXPECT_EQ(BytesToHex(Final(hash.get())), c.digest);
    }
}

// Key derivations copy a hash in progress either through the clone operation or by copying the state bytes.
TEST(Hash, CloneAndStateCopyContinueIndependently) {
    std::mt19937 random(2);
    for (uint32_t id : kShaIds) {
        const auto prefix = RandomBytes(random, 100);
        const auto suffixA = RandomBytes(random, 77);
        const auto suffixB = RandomBytes(random, 150);
        TkOwned<TkHash> original(NewHash(id));
        Update(original.get(), prefix, 0, prefix.size());

        TkObjectHeader* cloneHeader = nullptr;
        // The clone goes through the object's own operation. The copy below copies only the raw
        // state bytes into a fresh object.
        ASSERT_EQ(original->header.clone(&original->header, &cloneHeader), kTkOk);
        TkOwned<TkHash> clone(reinterpret_cast<TkHash*>(cloneHeader));
        TkOwned<TkHash> copy(NewHash(id));
        // A byte copy that resumes correctly shows the state holds everything needed to continue,
        // with nothing pointing back into the original.
        std::memcpy(copy->state, original->state, original->descriptor->stateSize);

        Update(original.get(), suffixA, 0, suffixA.size());
        Update(clone.get(), suffixB, 0, suffixB.size());
        Update(copy.get(), suffixB, 0, suffixB.size());
        auto messageA = prefix;
        messageA.insert(messageA.end(), suffixA.begin(), suffixA.end());
        auto messageB = prefix;
        messageB.insert(messageB.end(), suffixB.begin(), suffixB.end());
        // Each object continues with its own suffix. The original takes suffixA while the other
        // two take suffixB, so any shared state would show up as a wrong digest.
        EXPECT_EQ(BytesToHex(Final(original.get())), BytesToHex(OpenSslDigestOf(id, messageA)));
        EXPECT_EQ(BytesToHex(Final(clone.get())), BytesToHex(OpenSslDigestOf(id, messageB)));
        EXPECT_EQ(BytesToHex(Final(copy.get())), BytesToHex(OpenSslDigestOf(id, messageB)));
    }
}

TEST(Hash, RegistryHoldsTheBuiltDigestsAndTheKdfLookupExcludesChecksum16) {
    for (uint32_t id : kShaIds) {
        const TkHashDescriptor* descriptor = TkFindHash(id);
        ASSERT_NE(descriptor, nullptr) << id;
        EXPECT_EQ(descriptor->id, id);
        EXPECT_EQ(descriptor->digestSize, static_cast<size_t>(EVP_MD_get_size(OpenSslDigest(id)))) << id;
        EXPECT_EQ(descriptor->blockSize, static_cast<size_t>(EVP_MD_get_block_size(OpenSslDigest(id)))) << id;
        // Every SHA id is also usable for key derivation, and the lookup returns the same
        // descriptor.
        EXPECT_EQ(TkFindKdfHash(id), descriptor);
    }
    const TkHashDescriptor* checksum = TkFindHash(kTkHashChecksum16);
    ASSERT_NE(checksum, nullptr);
    EXPECT_STREQ(checksum->name, "Checksum16");
    EXPECT_EQ(checksum->digestSize, 2u);
    EXPECT_EQ(checksum->blockSize, 1u);
    // Checksum16 is registered as a hash but refused as a key-derivation hash.
    EXPECT_EQ(TkFindKdfHash(kTkHashChecksum16), nullptr);

    // Ids that are not built, or not registered at all.
    for (uint32_t id : {0u, 1u, 3u, 5u, 17u, 21u, 22u, 256u, 258u}) {
        EXPECT_EQ(TkFindHash(id), nullptr) << id;
        EXPECT_EQ(TkFindKdfHash(id), nullptr) << id;
        TkHash* hash = reinterpret_cast<TkHash*>(uintptr_t{1});
        // Unknown ids are refused as bad arguments, and the output is cleared from its non-null
        // sentinel.
        EXPECT_EQ(TkNewHash(SharedToolkitContext(), id, &hash), kTkBadArgument) << id;
        EXPECT_EQ(hash, nullptr);
    }
}

// The prefix followed by the digest must be the DER DigestInfo that OpenSSL encodes for the same algorithm.
TEST(Hash, DigestInfoPrefixesAreThePkcs1Encodings) {
    for (uint32_t id : kShaIds) {
        const TkHashDescriptor* descriptor = TkFindHash(id);
        const std::vector<uint8_t> digest(descriptor->digestSize, 0xA5);
        X509_SIG* sig = X509_SIG_new();
        ASSERT_NE(sig, nullptr);
        X509_ALGOR* algorithm = nullptr;
        ASN1_OCTET_STRING* octets = nullptr;
        X509_SIG_getm(sig, &algorithm, &octets);
        // OpenSSL builds the DigestInfo: the algorithm identifier with NULL parameters, followed
        // by the digest as an octet string.
        ASSERT_EQ(
            X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(OpenSslDigest(id))), V_ASN1_NULL, nullptr),
            1);
        ASSERT_EQ(ASN1_OCTET_STRING_set(octets, digest.data(), static_cast<int>(digest.size())), 1);
        unsigned char* der = nullptr;
        const int derLength = i2d_X509_SIG(sig, &der);
        ASSERT_GT(derLength, 0);
        std::vector<uint8_t> expected(der, der + derLength);
        OPENSSL_free(der);
        X509_SIG_free(sig);

        // The descriptor's prefix plus the digest bytes must match OpenSSL's DER encoding byte for
        // byte.
        std::vector<uint8_t> ours(descriptor->digestInfo,
                                  descriptor->digestInfo + descriptor->digestInfoLength);
        ours.insert(ours.end(), digest.begin(), digest.end());
        EXPECT_EQ(BytesToHex(ours), BytesToHex(expected)) << descriptor->name;
    }
}

TEST(Hash, RefusesNullAndWrongTypedArgumentsAndKeepsItsState) {
    // A zeroed context lacks the magic value, so every call must refuse it.
    TkContext invalidContext{};  // no magic
    TkHash* out = reinterpret_cast<TkHash*>(uintptr_t{1});
    EXPECT_EQ(TkNewHash(SharedToolkitContext(), kTkHashSha256, nullptr), kTkBadArgument);
    EXPECT_EQ(TkNewHash(nullptr, kTkHashSha256, &out), kTkBadArgument);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<TkHash*>(uintptr_t{1});
    EXPECT_EQ(TkNewHash(&invalidContext, kTkHashSha256, &out), kTkBadArgument);
    EXPECT_EQ(out, nullptr);

    TkOwned<TkHash> hash(NewHash(kTkHashSha256));
    const std::vector<uint8_t> message{'a', 'b', 'c'};
    Update(hash.get(), message, 0, message.size());
    // The copy has a valid layout but its header claims HMAC, so each call must check the type and
    // not only for null.
    TkHash wrongType = *hash;
    wrongType.header.type = kTkTypeHmac;
    uint8_t digest[32];
    EXPECT_EQ(TkHashUpdate(nullptr, message.data(), 1), kTkBadArgument);
    EXPECT_EQ(TkHashUpdate(&wrongType, message.data(), 1), kTkBadArgument);
    EXPECT_EQ(TkHashUpdate(hash.get(), nullptr, 1), kTkBadArgument);
    // A null pointer is refused even when the length is 0.
    EXPECT_EQ(TkHashUpdate(hash.get(), nullptr, 0), kTkBadArgument);
    EXPECT_EQ(TkHashUpdate(hash.get(), message.data(), 0), kTkOk);
    EXPECT_EQ(TkHashFinal(nullptr, digest), kTkBadArgument);
    EXPECT_EQ(TkHashFinal(&wrongType, digest), kTkBadArgument);
    EXPECT_EQ(TkHashFinal(hash.get(), nullptr), kTkBadArgument);
    // Reset returns no status, so these calls only need to leave the real object alone.
    TkHashReset(&wrongType);
    TkHashReset(nullptr);
    TkObjectHeader* clone = reinterpret_cast<TkObjectHeader*>(uintptr_t{1});
    EXPECT_EQ(hash->header.clone(&wrongType.header, &clone), kTkBadArgument);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(hash->header.destroy(&wrongType.header), kTkBadArgument);
    EXPECT_FALSE(hash->header.isValid(&wrongType.header));
    EXPECT_TRUE(hash->header.isValid(&hash->header));
    uint32_t notAnObject[8] = {};
    // Zeroed memory with no valid header must be refused by the generic free.
    EXPECT_EQ(TkFreeObject(reinterpret_cast<TkObjectHeader*>(notAnObject)), kTkBadArgument);

    // None of the refused calls touched the message in progress.
    EXPECT_EQ(BytesToHex(Final(hash.get())), BytesToHex(OpenSslDigestOf(kTkHashSha256, message)));
}

TEST(Hash, EveryOperationButDestroyFailsWhenNotOperational) {
    TkOwned<TkHash> hash(NewHash(kTkHashSha1));
    TkHash* doomed = NewHash(kTkHashSha512);
    const std::vector<uint8_t> message{'a', 'b', 'c'};
    Update(hash.get(), message, 0, message.size());
    {
        RestoreOnExit restore;
        // The toolkit switches into a failure mode here. The restore object above returns it to
        // normal when the block ends.
        TkSetNotOperational();
        TkHash* out = reinterpret_cast<TkHash*>(uintptr_t{1});
        uint8_t digest[20];
        EXPECT_EQ(TkNewHash(SharedToolkitContext(), kTkHashSha1, &out), kTkNotOperational);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(TkHashUpdate(hash.get(), message.data(), message.size()), kTkNotOperational);
        EXPECT_EQ(TkHashFinal(hash.get(), digest), kTkNotOperational);
        TkObjectHeader* clone = reinterpret_cast<TkObjectHeader*>(uintptr_t{1});
        EXPECT_EQ(hash->header.clone(&hash->header, &clone), kTkNotOperational);
        EXPECT_EQ(clone, nullptr);
        // Reset is accepted but has no effect. The final digest after the block still covers
        // "abc".
        TkHashReset(hash.get());
        // Freeing still works, so objects can be released while the toolkit is not operational.
        EXPECT_EQ(TkFreeObject(&doomed->header), kTkOk);
    }
    // Neither the refused update nor the reset touched the state, so the digest equals SHA-1 of
    // "abc".
    EXPECT_EQ(BytesToHex(Final(hash.get())), BytesToHex(OpenSslDigestOf(kTkHashSha1, message)));
}

// A memory manager that refuses every allocation once its budget is spent, and counts the blocks it has out.
struct BudgetAllocator {
    int budget = 1000;
    int live = 0;
    // The allocator passes itself as the user data, so the static callbacks can reach its budget
    // and counter.
    TkMemoryMgr manager{kTkMemoryMgrMagic,
                        kTkMemoryMgrStatic,
                        nullptr,
                        nullptr,
                        nullptr,
                        Allocate,
                        Free,
                        Reallocate,
                        this,
                        0};

    static void* Allocate(void* userData, size_t size, uint32_t) {
        auto* self = static_cast<BudgetAllocator*>(userData);
        // Once the budget reaches zero, every later allocation returns null. The budget only
        // counts allocations, never bytes.
        if (self->budget == 0) return nullptr;
        --self->budget;
        ++self->live;
        return std::malloc(size);
    }
    static void Free(void* userData, void* block, uint32_t) {
        // The live count drops for every block returned, so a nonzero difference shows a leak or a
        // double free.
        --static_cast<BudgetAllocator*>(userData)->live;
        std::free(block);
    }
    // Reallocation always reports failure.
    static void* Reallocate(void*, void*, size_t, uint32_t) { return nullptr; }
};

TEST(Hash, ConstructorsReleaseEverythingWhenAnAllocationFails) {
    BudgetAllocator allocator;
    TkContext* context = nullptr;
    ASSERT_EQ(TkNewContext(&allocator.manager, &context), kTkOk);
    const std::vector<uint8_t> longKey(200, 0x5A);
    using Make = std::function<TkStatus(TkObjectHeader**)>;
    const std::pair<const char*, Make> constructors[] = {
        {"hash",
         [&](TkObjectHeader** out) {
             TkHash* hash = nullptr;
             const TkStatus status = TkNewHash(context, kTkHashSha256, &hash);
             *out = hash == nullptr ? nullptr : &hash->header;
             return status;
         }},
        {"clone",
         [&](TkObjectHeader** out) {
             // Only the clone is charged to the budget, not its source.
             const int budget = std::exchange(allocator.budget, 1000);
             TkHash* hash = nullptr;
             EXPECT_EQ(TkNewHash(context, kTkHashSha256, &hash), kTkOk);
             allocator.budget = budget;
             // The source is freed whether or not the clone succeeded, so only the clone's blocks
             // count against liveBefore.
             const TkStatus status = hash->header.clone(&hash->header, out);
             EXPECT_EQ(TkFreeObject(&hash->header), kTkOk);
             return status;
         }},
        {"hmac with a key longer than a block",
         [&](TkObjectHeader** out) {
             TkHmac* hmac = nullptr;
             // The key is longer than SHA-256's 64-byte block, which exercises the constructor
             // path that handles long keys.
             const TkStatus status = TkNewHmac(context, kTkHashSha256, longKey.data(), longKey.size(), &hmac);
             *out = hmac == nullptr ? nullptr : &hmac->header;
             return status;
         }},
    };
    for (const auto& [name, make] : constructors) {
        int failures = 0;
        // The budget grows from 0 until the constructor succeeds, so every allocation inside it
        // fails in turn.
        for (int budget = 0;; ++budget) {
            allocator.budget = budget;
            const int liveBefore = allocator.live;
            // A non-null sentinel shows that a failed constructor writes null to the output.
            TkObjectHeader* object = reinterpret_cast<TkObjectHeader*>(uintptr_t{1});
            const TkStatus status = make(&object);
            allocator.budget = 1000;
            if (status == kTkOk) {
                // On success the object is freed, and every block must come back.
                EXPECT_EQ(TkFreeObject(object), kTkOk);
                EXPECT_EQ(allocator.live, liveBefore) << name;
                break;
            }
            EXPECT_EQ(status, kTkNoMemory) << name << " budget " << budget;
            EXPECT_EQ(object, nullptr) << name;
            // After a failure, the allocations made before it must already be released.
            EXPECT_EQ(allocator.live, liveBefore) << name << " budget " << budget;
            ++failures;
            // More than ten failures means the loop is not converging, so the test stops.
            ASSERT_LT(budget, 10) << name;
        }
        // At least one failure must occur, which shows the constructor really allocates through
        // this manager.
        EXPECT_GT(failures, 0) << name;
    }
    TkFreeContext(context);
    // Freeing the context must return every block the allocator handed out, including the
    // context's own.
    EXPECT_EQ(allocator.live, 0);
}

}  // namespace
