#pragma once

#include <cstddef>

#include "crypto/secret.h"
#include "crypto/status.h"

// Base64 decoding for secret text (a key written as base64): every character is classified by arithmetic on
// masks, with no table lookup and no branch that depends on its value, and the validity of the whole text is
// read once, at the end. Only the length of the result (which the padding shows) is treated as public.

// Decodes `length` characters of standard base64 ("=" padding, no white space; `length` a multiple of 4) into
// locked memory. kTkBadArgument for a null `text`; kTkBadData for a length that is 0 or not a multiple of 4,
// a character outside the alphabet, or a misplaced "="; kTkNoMemory when the memory cannot be had.
[[nodiscard]] TkStatus Base64DecodeSecret(const char* text, size_t length, SecretBytes& out);
