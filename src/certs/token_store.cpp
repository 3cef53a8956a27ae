/*
 * Lists the certificates held on PKCS#11 tokens and unwraps content-encryption keys with the
 * tokens' private keys, through modules loaded via p11-kit. Modules load on first use: a single
 * module named by an environment variable or a setting, none, or otherwise p11-kit's configured
 * set. Each token found in a slot gets one kept session and a cached certificate list. TokenIn
 * reuses that token while the slot, serial and label still match, and Forget closes its session
 * and drops it. Certificates, Unwrap and the destructor hold mutex_. LogIn keeps asking for the
 * PIN until login succeeds, the token locks, or the user cancels.
 */
#include "certs/token_store.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdlib>

#include "certs/openssl_handles.h"
#include "certs/store_reader.h"
#include "encoding/encodings.h"
#include "host/logging.h"
#include "host/settings.h"

namespace {

constexpr int kLogChannel = 2;
constexpr std::string_view kNoModules = "none";

// A blank-padded text field of a PKCS#11 structure, its padding dropped.
std::string FieldText(const unsigned char* field, size_t size) {
    std::string text(reinterpret_cast<const char*>(field), size);
    // Trailing blanks and NULs are dropped. For an all-blank field, find_last_not_of gives npos,
    // and npos + 1 wraps to 0, which empties the text.
    text.erase(text.find_last_not_of(std::string_view(" \0", 2)) + 1);
    return text;
}

std::u16string Utf16Of(const std::string& text) {
    std::u16string out;
    if (Utf8ToUtf16(text.c_str(), out) != kTkOk) out = u"?";
    return out;
}

// The handles of the objects matching `pattern`.
std::vector<CK_OBJECT_HANDLE> FindObjects(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session,
                                          std::vector<CK_ATTRIBUTE> pattern) {
    std::vector<CK_OBJECT_HANDLE> found;
    // pattern is taken by value, so the attribute array stays alive for the whole search.
    if (module->C_FindObjectsInit(session, pattern.data(), pattern.size()) != CKR_OK) return found;
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG count = 0;
    // Handles are gathered in batches of 32 until a call fails or returns none. Final still runs
    // afterwards, so the session can start another search.
    while (module->C_FindObjects(session, batch, std::size(batch), &count) == CKR_OK && count > 0)
        found.insert(found.end(), batch, batch + count);
    module->C_FindObjectsFinal(session);
    return found;
}

// The value of a public attribute of `object`; empty when it has none.
std::vector<uint8_t> Attribute(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                               CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    // The first call asks only for the length. An unavailable value, or one over 1 MiB, gives
    // empty, the same as having no such attribute.
    if (module->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION || attribute.ulValueLen > (1u << 20))
        return {};
    std::vector<uint8_t> value(attribute.ulValueLen);
    attribute.pValue = value.data();
    if (module->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return {};
    // The second call may report a shorter length than the first.
    value.resize(attribute.ulValueLen);
    return value;
}

PinTriesLeft TriesLeft(CK_FLAGS flags) {
    // The final-try flag is checked first, so it wins over "count low" when both are set.
    if ((flags & CKF_USER_PIN_FINAL_TRY) != 0) return PinTriesLeft::kLast;
    if ((flags & CKF_USER_PIN_COUNT_LOW) != 0) return PinTriesLeft::kFew;
    return PinTriesLeft::kUnknown;
}

// Results that mean the token, or the session with it, is gone.
bool IsTokenGone(CK_RV result) {
    switch (result) {
        case CKR_DEVICE_REMOVED:
        case CKR_TOKEN_NOT_PRESENT:
        // A session is tied to its token, so a lost or invalid session counts as the token being
        // gone.
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_SESSION_CLOSED:
        case CKR_SLOT_ID_INVALID:
        case CKR_TOKEN_NOT_RECOGNIZED:
        case CKR_DEVICE_ERROR:
            return true;
        default:
            return false;
    }
}

// The PKCS#11 hash and mask generation of an OAEP hash; false for a hash tokens do not name.
bool OaepHash(int nid, CK_MECHANISM_TYPE& hash, CK_RSA_PKCS_MGF_TYPE& mask) {
    struct Pair {
        int nid;
        CK_MECHANISM_TYPE hash;
        CK_RSA_PKCS_MGF_TYPE mask;
    };
    // Each row pairs a digest with MGF1 over the same digest; Unwrap uses one row for the label
    // hash and possibly another for the mask.
    static constexpr Pair kHashes[] = {{NID_sha1, CKM_SHA_1, CKG_MGF1_SHA1},
                                       {NID_sha224, CKM_SHA224, CKG_MGF1_SHA224},
                                       {NID_sha256, CKM_SHA256, CKG_MGF1_SHA256},
                                       {NID_sha384, CKM_SHA384, CKG_MGF1_SHA384},
                                       {NID_sha512, CKM_SHA512, CKG_MGF1_SHA512}};
    for (const Pair& pair : kHashes) {
        if (pair.nid != nid) continue;
        hash = pair.hash;
        mask = pair.mask;
        return true;
    }
    return false;
}

}  // namespace

TokenModuleChoice TokenModuleChoiceFromSettings(const HostPaths& paths) {
    std::string value;
    // The environment variable wins over the setting; an unset or empty variable falls through to
    // the setting. "none" turns tokens off, any other value names one module path, and no value at
    // all gives a default-constructed choice.
    if (const char* variable = std::getenv("CARRYVAULT_PKCS11_MODULE");
        variable != nullptr && *variable != '\0')
        value = variable;
    else if (auto setting = ReadSetting(paths, "Pkcs11Module"))
        value = *setting;
    if (value.empty()) return {};
    if (value == kNoModules) return {TokenModuleChoice::Kind::kNone, {}};
    return {TokenModuleChoice::Kind::kOne, value};
}

// The loaded modules, finalized and released with the store.
struct TokenStore::Modules {
    // Exactly one of configured and one is filled, depending on the choice. list flattens either
    // into one vector, and Token::module indexes that vector.
    CK_FUNCTION_LIST** configured = nullptr;  // p11-kit's list, null-terminated
    CK_FUNCTION_LIST* one = nullptr;
    std::vector<CK_FUNCTION_LIST*> list;

    ~Modules() {
        // Teardown follows how each was loaded: p11-kit's list is finalized and released together,
        // and a single module is finalized, then released.
        if (configured != nullptr) p11_kit_modules_finalize_and_release(configured);
        if (one != nullptr) {
            p11_kit_module_finalize(one);
            p11_kit_module_release(one);
        }
    }
};

// A token present in a slot, with the session this run keeps with it.
struct TokenStore::Token {
    size_t module = 0;
    unsigned long slot = 0;
    std::string serial;
    std::u16string label;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    bool loginRequired = false;
    bool loggedIn = false;
    // Ensures the UI hears of a locked PIN only once per token.
    bool lockReported = false;
    std::vector<TokenCertificate> certificates;
};

TokenStore::TokenStore(TokenModuleChoice choice, TokenPinUi* ui) : choice_(std::move(choice)), ui_(ui) {}

TokenStore::~TokenStore() {
    // Sessions are closed while the modules are still loaded; resetting modules_ afterwards
    // finalizes them.
    std::lock_guard guard(mutex_);
    while (!tokens_.empty()) Forget(*tokens_.back());
    modules_.reset();
}

void TokenStore::LoadModules() {
    // Runs once. Even an empty Modules marks the attempt as done, so a failed load is not retried
    // during this store's life.
    if (modules_) return;
    modules_ = std::make_unique<Modules>();
    if (choice_.kind == TokenModuleChoice::Kind::kNone) return;
    // Failures are logged here rather than printed by p11-kit over the front end's output.
    p11_kit_be_quiet();
    if (choice_.kind == TokenModuleChoice::Kind::kConfigured) {
        modules_->configured = p11_kit_modules_load_and_initialize(0);
        for (CK_FUNCTION_LIST** m = modules_->configured; m != nullptr && *m != nullptr; ++m)
            modules_->list.push_back(*m);
    } else {
        modules_->one = p11_kit_module_load(choice_.path.c_str(), 0);
        // A module that loads but does not initialize is released, leaving the list empty.
        if (modules_->one != nullptr && p11_kit_module_initialize(modules_->one) != CKR_OK) {
            p11_kit_module_release(modules_->one);
            modules_->one = nullptr;
        }
        if (modules_->one != nullptr) modules_->list.push_back(modules_->one);
    }
    // Only an explicitly named module that fails is logged; an empty p11-kit configuration is not.
    if (modules_->list.empty() && choice_.kind == TokenModuleChoice::Kind::kOne) {
        const char* message = p11_kit_message();
        CV_LOG(kLogFailure, kLogChannel, u"TokenStore::LoadModules",
               u"PKCS#11 module %s could not be loaded: %s", Utf16Of(choice_.path).c_str(),
               Utf16Of(message != nullptr ? message : "").c_str());
    }
}

void TokenStore::Forget(const Token& token) {
    if (token.session != CK_INVALID_HANDLE) modules_->list[token.module]->C_CloseSession(token.session);
    // Erases by address. token refers to the element being erased, so callers must not use it
    // afterwards.
    std::erase_if(tokens_, [&](const std::unique_ptr<Token>& t) { return t.get() == &token; });
}

TokenStore::Token* TokenStore::TokenIn(size_t module, unsigned long slot) {
    CK_FUNCTION_LIST* functions = modules_->list[module];
    CK_TOKEN_INFO info{};
    // A slot whose token is not initialized counts as having no token.
    const bool present =
        functions->C_GetTokenInfo(slot, &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED) != 0;
    const std::string serial = present ? FieldText(info.serialNumber, sizeof(info.serialNumber)) : "";
    const std::u16string label = Utf16Of(present ? FieldText(info.label, sizeof(info.label)) : "");
    for (auto& token : tokens_) {
        if (token->module != module || token->slot != slot) continue;
        // The same slot with the same serial and label is taken as the same token, so its session
        // and certificate list are reused.
        if (present && token->serial == serial && token->label == label) return token.get();
        // Forget erases from tokens_ while this loop runs over it, so the loop must stop here.
        Forget(*token);  // another token, or none, is in the slot now
        break;
    }
    if (!present) return nullptr;
    auto token = std::make_unique<Token>();
    token->module = module;
    token->slot = slot;
    token->serial = serial;
    token->label = label;
    token->loginRequired = (info.flags & CKF_LOGIN_REQUIRED) != 0;
    // Without a session the token is not kept or listed this time; the next call tries again.
    if (functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &token->session) != CKR_OK)
        return nullptr;
    ReadCertificates(*token);
    tokens_.push_back(std::move(token));
    return tokens_.back().get();
}

void TokenStore::ReadCertificates(Token& token) {
    CK_FUNCTION_LIST* functions = modules_->list[token.module];
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    // Key IDs are gathered first so that each certificate can be matched to a key by CKA_ID.
    std::vector<std::vector<uint8_t>> keyIds;  // a token holds a handful of keys
    for (CK_OBJECT_HANDLE key :
         FindObjects(functions, token.session, {{CKA_CLASS, &keyClass, sizeof(keyClass)}}))
        keyIds.push_back(Attribute(functions, token.session, key, CKA_ID));
    token.certificates.clear();
    for (CK_OBJECT_HANDLE object : FindObjects(functions, token.session,
                                               {{CKA_CLASS, &certificateClass, sizeof(certificateClass)},
                                                {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)}})) {
        const std::vector<uint8_t> der = Attribute(functions, token.session, object, CKA_VALUE);
        const unsigned char* cursor = der.data();
        ossl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        // Certificates that do not parse, or that have bytes left after the DER, are skipped.
        if (!certificate || cursor != der.data() + der.size()) {
            ERR_clear_error();
            continue;
        }
        TokenCertificate entry;
        entry.certificate.reset(certificate.release());
        entry.tokenLabel = token.label;
        entry.ref = {token.module, token.slot, token.serial,
                     Attribute(functions, token.session, object, CKA_ID)};
        entry.hasPrivateKey =
            !entry.ref.id.empty() && std::find(keyIds.begin(), keyIds.end(), entry.ref.id) != keyIds.end();
        // A token that requires login and is not logged in may hide its private keys, so a
        // certificate with no visible key is marked as possibly having one.
        entry.keyMayBeHidden = !entry.hasPrivateKey && token.loginRequired && !token.loggedIn;
        token.certificates.push_back(std::move(entry));
    }
}

std::vector<TokenCertificate> TokenStore::Certificates() {
    std::lock_guard guard(mutex_);
    LoadModules();
    std::vector<const Token*> present;
    for (size_t module = 0; module < modules_->list.size(); ++module) {
        CK_FUNCTION_LIST* functions = modules_->list[module];
        CK_ULONG count = 0;
        // The first call gets the count of slots with a token present, the second gets their IDs.
        // The count can shrink between the calls, hence the resize.
        if (functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) continue;
        std::vector<CK_SLOT_ID> slots(count);
        if (count == 0 || functions->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) continue;
        slots.resize(count);
        for (CK_SLOT_ID slot : slots) {
            if (const Token* token = TokenIn(module, slot)) present.push_back(token);
        }
    }
    // Tokens pulled out since the last listing.
    std::vector<const Token*> gone;
    for (auto& token : tokens_) {
        if (std::find(present.begin(), present.end(), token.get()) == present.end())
            gone.push_back(token.get());
    }
    for (const Token* token : gone) Forget(*token);
    std::vector<TokenCertificate> out;
    for (auto& token : tokens_) {
        for (const TokenCertificate& entry : token->certificates)
            out.push_back({CertificateRef(ossl::Share(entry.certificate.get()).release()), entry.tokenLabel,
                           entry.hasPrivateKey, entry.keyMayBeHidden, entry.ref});
    }
    return out;
}

TkStatus TokenStore::LogIn(Token& token) {
    if (token.loggedIn) return kTkOk;
    CK_FUNCTION_LIST* functions = modules_->list[token.module];
    CK_SESSION_INFO session{};
    // If the session is already in a user state, the token is already logged in, and no PIN is
    // asked.
    if (functions->C_GetSessionInfo(token.session, &session) == CKR_OK &&
        (session.state == CKS_RO_USER_FUNCTIONS || session.state == CKS_RW_USER_FUNCTIONS)) {
        token.loggedIn = true;
        return kTkOk;
    }
    TokenPinRequest request;
    request.tokenLabel = token.label;
    for (;;) {
        CK_TOKEN_INFO info{};
        const CK_RV infoResult = functions->C_GetTokenInfo(token.slot, &info);
        if (IsTokenGone(infoResult)) return kTkNoSuchItem;
        // The lock is checked each round before asking, so a wrong PIN that locks the token ends
        // the loop.
        if ((info.flags & CKF_USER_PIN_LOCKED) != 0) return Locked(token);
        request.triesLeft = TriesLeft(info.flags);
        CK_RV result = CKR_OK;
        // With a protected authentication path, C_Login gets a null PIN of length 0.
        if ((info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
            // The reader's own PIN pad asks.
            result = functions->C_Login(token.session, CKU_USER, nullptr, 0);
        } else {
            SecretText pin;
            SecretUtf8 utf8;
            if (ui_ == nullptr || !ui_->AskTokenPin(request, pin)) return kTkCancelled;
            if (Utf16ToUtf8(std::u16string_view(pin.data(), pin.size()), utf8) != kTkOk) return kTkNoMemory;
            result = functions->C_Login(token.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(utf8.data()),
                                        utf8.size() - 1);
        }
        switch (result) {
            case CKR_OK:
            case CKR_USER_ALREADY_LOGGED_IN:
                token.loggedIn = true;
                // Private keys a token hides until its PIN is given show now.
                ReadCertificates(token);
                return kTkOk;
            case CKR_PIN_INCORRECT:
            case CKR_PIN_INVALID:
            case CKR_PIN_LEN_RANGE:
                // afterWrongPin lets the next prompt say that the previous PIN was wrong.
                request.afterWrongPin = true;
                continue;  // the next round reads the tries left, or the lock
            case CKR_PIN_LOCKED:
                return Locked(token);
            default:
                return IsTokenGone(result) ? kTkNoSuchItem : kTkAccessDenied;
        }
    }
}

TkStatus TokenStore::Locked(Token& token) {
    // Later attempts on a locked token return kTkAccessDenied without telling the UI again.
    if (!token.lockReported && ui_ != nullptr) ui_->ReportTokenLocked(token.label);
    token.lockReported = true;
    return kTkAccessDenied;
}

TkStatus TokenStore::Unwrap(const TokenCertificate& certificate, const KeyTransport& transport,
                            std::span<const uint8_t> wrapped, SecretBytes& key) {
    key.clear();
    // The mechanism is PKCS#1 v1.5 unless the transport says OAEP.
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    CK_RSA_PKCS_OAEP_PARAMS oaep{};
    if (transport.oaep) {
        CK_RSA_PKCS_MGF_TYPE unused = 0;
        // The first lookup supplies the label hash, the second the MGF. Either hash being unknown
        // gives kTkUnsupported before the lock is taken.
        if (!OaepHash(transport.oaepHash, oaep.hashAlg, unused) ||
            !OaepHash(transport.maskHash, unused, oaep.mgf))
            return kTkUnsupported;
        mechanism = {CKM_RSA_PKCS_OAEP, &oaep, sizeof(oaep)};
    }
    std::lock_guard guard(mutex_);
    LoadModules();
    const TokenObjectRef& ref = certificate.ref;
    // An out-of-range module index, an empty slot, or a different token in the slot gives no
    // token. TokenIn may have forgotten the old one.
    Token* token = ref.module < modules_->list.size() ? TokenIn(ref.module, ref.slot) : nullptr;
    if (token == nullptr || token->serial != ref.tokenSerial) return kTkNoSuchItem;
    TkStatus status = LogIn(*token);
    // A token that vanished during login is dropped at once.
    if (status == kTkNoSuchItem) Forget(*token);
    if (status != kTkOk) return status;
    CK_FUNCTION_LIST* functions = modules_->list[token->module];
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    // The ID is copied because the attribute needs a non-const pointer; the first key found with
    // this ID is the one used.
    std::vector<uint8_t> id = ref.id;
    const std::vector<CK_OBJECT_HANDLE> keys =
        FindObjects(functions, token->session,
                    {{CKA_CLASS, &keyClass, sizeof(keyClass)}, {CKA_ID, id.data(), id.size()}});
    if (keys.empty()) {
        // Listed as the token's, and now that the PIN has shown every key, without one: named to the user.
        if (ui_ != nullptr)
            ui_->ReportTokenKeyMissing(DisplayName(X509_get_subject_name(certificate.certificate.get())),
                                       token->label);
        return kTkNoSuchItem;
    }
    std::vector<uint8_t> input(wrapped.begin(), wrapped.end());
    // An RSA key's plaintext is never longer than its ciphertext.
    CK_ULONG length = input.size();
    // The output buffer starts at the ciphertext's length.
    if (!ResizeSecret(key, length)) return kTkNoMemory;
    CK_RV result = functions->C_DecryptInit(token->session, &mechanism, keys.front());
    if (result == CKR_OK)
        result = functions->C_Decrypt(token->session, input.data(), input.size(), key.data(), &length);
    if (result == CKR_BUFFER_TOO_SMALL && ResizeSecret(key, length))  // the operation is still running
        result = functions->C_Decrypt(token->session, input.data(), input.size(), key.data(), &length);
    if (result == CKR_OK) {
        key.resize(length);
        return kTkOk;
    }
    key.clear();
    // A token lost mid-operation is forgotten so that the next listing starts afresh.
    if (IsTokenGone(result)) {
        Forget(*token);
        return kTkNoSuchItem;
    }
    // A login lost meanwhile (the token logged out by another program) is asked for again next time.
    if (result == CKR_USER_NOT_LOGGED_IN) token->loggedIn = false;
    return kTkBadData;
}
