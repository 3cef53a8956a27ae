#pragma once

#include "toolkit.h"

// The program's one toolkit context, shared by every subsystem for the whole run.

// Creates the context on first call (reference-counted); later calls only count.
[[nodiscard]] TkStatus AcquireToolkit();
// Counts down; the last release frees the program's random generator, the context and its memory manager.
// Returns the remaining count while it is above zero, kTkBadArgument when the manager turned out invalid.
TkStatus ReleaseToolkit();
// The shared context, or null when the toolkit has not been acquired.
[[nodiscard]] TkContext* SharedToolkitContext();
