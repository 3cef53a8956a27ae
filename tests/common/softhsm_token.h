/*
 * The constructor writes a SoftHSM configuration whose token folder lies under the given folder,
 * exports it and runs softhsm2-util to initialise one labelled token, so it must run before Add.
 * Each Add loads the SoftHSM module itself, logs in as the user and creates a certificate object
 * and, when a key is given, an RSA private-key object with the same CKA_ID. BigEndian turns each
 * of the key's numbers into the byte form those attributes hold. Add initialises and finalises the
 * module within the call, so no session or login outlives it.
 */
#pragma once

// A SoftHSM2 token in a temporary folder for the smart-card tests: its configuration (SOFTHSM2_CONF is set
// for this process), one token initialised with a user PIN by softhsm2-util, and certificates and RSA private
// keys put on it through PKCS#11 the way a card's issuer would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testtoken {

// Fixed install path; when the library is not there, Add stops at its ASSERT_NE.
inline constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
// The PIN Add logs in with; the security officer's PIN below is only passed to softhsm2-util.
inline constexpr const char* kUserPin = "1234";
inline constexpr const char* kSoPin = "87654321";

// Returns the parameter as unsigned big-endian bytes with no leading zeros, sized exactly by
// BN_num_bytes; the exponent 65537 (0x010001), for example, gives the three bytes 01 00 01.
inline std::vector<uint8_t> BigEndian(EVP_PKEY* key, const char* parameter) {
    BIGNUM* number = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, parameter, &number), 1) << parameter;
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_free(number);
    return bytes;
}

class SoftHsmToken {
  public:
    SoftHsmToken(const std::filesystem::path& folder, const std::string& label) {
        const std::filesystem::path tokens = folder / "softhsm-tokens";
        std::filesystem::create_directories(tokens);
        const std::filesystem::path configuration = folder / "softhsm2.conf";
        std::ofstream(configuration) << "directories.tokendir = " << tokens.string()
                                     << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        // Overwrites any earlier value, so both the spawned tool, which gets environ, and the
        // module Add loads in this process read this configuration.
        setenv("SOFTHSM2_CONF", configuration.c_str(), 1);
        const char* arguments[] = {"softhsm2-util", "--init-token", "--free", "--label", label.c_str(),
                                   "--so-pin",      kSoPin,         "--pin",  kUserPin,  nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output is silenced; the tool's errors still reach the test's output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        EXPECT_EQ(
            posix_spawnp(&child, arguments[0], &actions, nullptr, const_cast<char**>(arguments), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = -1;
        waitpid(child, &status, 0);
        // A raw status of 0 holds only when the tool exited normally with code 0.
        EXPECT_EQ(status, 0) << "softhsm2-util could not make the token";
    }

    // Puts `certificate` on the token under `id`, with `key` (when given) as its private key: visible before
    // the PIN is given, as cards show their keys, unless `hidden`.
    void Add(X509* certificate, EVP_PKEY* key, const std::vector<uint8_t>& id, bool hidden = false) {
        // Unmanaged, so p11-kit does not share or initialise the module; C_Initialize and
        // C_Finalize below are this call's own.
        CK_FUNCTION_LIST* module = p11_kit_module_load(kSoftHsmModule, P11_KIT_MODULE_UNMANAGED);
        ASSERT_NE(module, nullptr);
        ASSERT_EQ(module->C_Initialize(nullptr), CKR_OK);
        // The initialised token; SoftHSM keeps a free one beside it.
        CK_SLOT_ID slots[8];
        // In: the array's capacity of 8; out: how many slots with a token were written.
        CK_ULONG count = std::size(slots);
        ASSERT_EQ(module->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
        // slots[0] is kept when no slot reports an initialised token; otherwise the loop keeps the
        // last one that does.
        CK_SLOT_ID slot = slots[0];
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info{};
            if (module->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
                (info.flags & CKF_TOKEN_INITIALIZED) != 0)
                slot = slots[i];
        }
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(
            module->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
            CKR_OK);
        // Copied into a mutable string because C_Login takes a non-const pointer.
        std::string pin = kUserPin;
        ASSERT_EQ(module->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()),
                  CKR_OK);

        // i2d with a null output pointer allocates the buffer; the attributes point into it, so it
        // is freed only after C_CreateObject.
        unsigned char* der = nullptr;
        const int derLength = i2d_X509(certificate, &der);
        unsigned char* subject = nullptr;
        const int subjectLength = i2d_X509_NAME(X509_get_subject_name(certificate), &subject);
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        CK_BBOOL yes = CK_TRUE;
        CK_BBOOL no = CK_FALSE;
        // A mutable copy, since CK_ATTRIBUTE holds a non-const pointer; both objects use it, which
        // pairs the key with the certificate.
        std::vector<uint8_t> identifier = id;
        char label[] = "card certificate";
        std::vector<CK_ATTRIBUTE> certificateObject = {
            {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
            {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
            {CKA_TOKEN, &yes, sizeof(yes)},
            {CKA_LABEL, label, sizeof(label) - 1},
            {CKA_ID, identifier.data(), identifier.size()},
            {CKA_SUBJECT, subject, static_cast<CK_ULONG>(subjectLength)},
            {CKA_VALUE, der, static_cast<CK_ULONG>(derLength)}};
        CK_OBJECT_HANDLE object = 0;
        EXPECT_EQ(
            module->C_CreateObject(session, certificateObject.data(), certificateObject.size(), &object),
            CKR_OK);
        OPENSSL_free(der);
        OPENSSL_free(subject);

        if (key != nullptr) {
            CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
            CK_KEY_TYPE rsa = CKK_RSA;
            // Owns the byte buffers the component attributes point into, so it must live until
            // C_CreateObject below.
            std::vector<std::vector<uint8_t>> parts;
            const std::pair<CK_ATTRIBUTE_TYPE, const char*> components[] = {
                {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N},
                {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
                {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D},
                {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
                {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},
                {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
                {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2},
                {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
            std::vector<CK_ATTRIBUTE> keyObject = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                                                   {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
                                                   {CKA_TOKEN, &yes, sizeof(yes)},
                                                   {CKA_PRIVATE, hidden ? &yes : &no, sizeof(yes)},
                                                   {CKA_SENSITIVE, &yes, sizeof(yes)},
                                                   {CKA_DECRYPT, &yes, sizeof(yes)},
                                                   {CKA_ID, identifier.data(), identifier.size()}};
            parts.reserve(std::size(components));
            for (const auto& [type, parameter] : components) {
                parts.push_back(BigEndian(key, parameter));
                keyObject.push_back({type, parts.back().data(), parts.back().size()});
            }
            EXPECT_EQ(module->C_CreateObject(session, keyObject.data(), keyObject.size(), &object), CKR_OK);
        }
        // Logout, closing and finalising undo the setup in reverse, leaving the token for the next
        // Add or the code under test.
        module->C_Logout(session);
        module->C_CloseSession(session);
        module->C_Finalize(nullptr);
        p11_kit_module_release(module);
    }
};

}  // namespace testtoken
