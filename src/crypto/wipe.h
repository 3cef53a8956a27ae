#pragma once

#include <cstddef>

// Overwrites memory with zeros in a way the compiler may not remove; used on every secret before release or
// reuse.
void SecureWipe(void* data, size_t length);
