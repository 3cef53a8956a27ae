#pragma once

#include "crypto/shared_context.h"

// Starts the toolkit once for a fuzz target's process.
inline void StartToolkitOnce() {
    static const bool started = TkInit() == kTkOk && AcquireToolkit() == kTkOk;
    (void)started;
}
