/*
 * Registers one ToolkitEnvironment with googletest for this test binary.
 */
#include "common/toolkit_environment.h"

// Runs during static initialization, before any test; googletest takes ownership.
static ::testing::Environment* const kToolkitEnvironment =
    ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);
