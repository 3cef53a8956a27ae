#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "certs/certificate_ref.h"
#include "crypto/secret.h"
#include "crypto/status.h"
#include "host/host_paths.h"
#include "ui/token_pin_ui.h"

// The certificates of smart cards and USB tokens, reached through PKCS#11: by default every module the
// system has configured for p11-kit (OpenSC for real cards among them), or one module a setting names. A
// token's private keys never leave it: it unwraps an envelope's content-encryption key itself, after the
// user has given its PIN once for the run.

// Which modules the store loads.
struct TokenModuleChoice {
    enum class Kind {
        kConfigured,  // every module configured for p11-kit
        kOne,         // the module at `path`
        kNone,        // no tokens at all
    };
    Kind kind = Kind::kConfigured;
    std::string path;
};

// $CARRYVAULT_PKCS11_MODULE, else the setting "Pkcs11Module" of the settings file: a module's path, or
// "none"; absent or empty, every configured module.
[[nodiscard]] TokenModuleChoice TokenModuleChoiceFromSettings(const HostPaths& paths);

// How the recipient's key is wrapped: RSA with PKCS #1 v1.5 padding, or RSA-OAEP with its hash and mask
// hash (OpenSSL identifiers) and no label.
struct KeyTransport {
    bool oaep = false;
    int oaepHash = 0;
    int maskHash = 0;
};

// Where a token certificate lives; the store's own bookkeeping.
struct TokenObjectRef {
    size_t module = 0;
    unsigned long slot = 0;
    std::string tokenSerial;
    std::vector<uint8_t> id;  // the CKA_ID its private key shares
};

struct TokenCertificate {
    CertificateRef certificate;
    std::u16string tokenLabel;
    bool hasPrivateKey = false;   // the token shows a private key with the certificate's id
    bool keyMayBeHidden = false;  // it does not, but may once its PIN is given
    TokenObjectRef ref;
};

class TokenStore {
  public:
    // Modules are loaded when first needed; `ui` is asked for PINs (null: tokens are listed but never used).
    TokenStore(TokenModuleChoice choice, TokenPinUi* ui);
    ~TokenStore();
    TokenStore(const TokenStore&) = delete;
    TokenStore& operator=(const TokenStore&) = delete;

    // The X.509 certificates of every token present now. A module that does not load, or a token that does
    // not answer, adds none. A token that requires its PIN may show its private keys only once it is given.
    [[nodiscard]] std::vector<TokenCertificate> Certificates();

    // Unwraps `wrapped` with the private key of `certificate` on its token, logging in first when this run
    // has not: the PIN is asked for through the Ui until it is right or declined, each question after a wrong
    // one saying so with the tries the token has left; a locked token is reported once and not asked again.
    // kTkCancelled when the PIN was declined, kTkAccessDenied for a locked token, kTkNoSuchItem when the
    // token or its key is gone (a key not on the token once logged in is reported through the Ui, naming the
    // certificate), kTkBadData when the token refuses to unwrap.
    [[nodiscard]] TkStatus Unwrap(const TokenCertificate& certificate, const KeyTransport& transport,
                                  std::span<const uint8_t> wrapped, SecretBytes& key);

  private:
    struct Modules;
    struct Token;

    void LoadModules();
    // The token in `slot` of module `module` now, its certificates read when it is new; null when absent.
    Token* TokenIn(size_t module, unsigned long slot);
    // Reads the token's certificates and which of them have their private key on it.
    void ReadCertificates(Token& token);
    // Logs in to the token unless this run already has (the Ui is asked while the store is locked, so it
    // must not call back into the store); kTkNoSuchItem when the token is gone.
    [[nodiscard]] TkStatus LogIn(Token& token);
    // Reports a locked token, once per run; kTkAccessDenied.
    [[nodiscard]] TkStatus Locked(Token& token);
    void Forget(const Token& token);

    TokenModuleChoice choice_;
    TokenPinUi* ui_;
    std::mutex mutex_;
    std::unique_ptr<Modules> modules_;
    std::vector<std::unique_ptr<Token>> tokens_;
};
