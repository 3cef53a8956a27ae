/*
 * Zeroes memory with explicit_bzero, skipping null pointers and zero lengths.
 */
#include "wipe.h"

#include <cstring>

void SecureWipe(void* data, size_t length) {
    if (data != nullptr && length != 0) explicit_bzero(data, length);
}
