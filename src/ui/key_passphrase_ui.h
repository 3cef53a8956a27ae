#pragma once

#include <string_view>

#include "crypto/secret.h"

// The question a front end answers when a private key of the user's certificate store is protected by a
// passphrase (a PEM key or a PKCS#12 file). The passphrase is asked for, never read from a file or the
// environment; tests answer with a scripted double.
class KeyPassphraseUi {
  public:
    virtual ~KeyPassphraseUi() = default;

    // Asks for the passphrase of the key held in `keyName` (the file's name); `passphrase` receives its text,
    // without a terminator, in locked memory that wipes itself. False when the user declines.
    virtual bool AskKeyPassphrase(std::u16string_view keyName, SecretText& passphrase) = 0;
};
