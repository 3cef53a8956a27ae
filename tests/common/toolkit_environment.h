#pragma once

#include <gtest/gtest.h>

#include "crypto/shared_context.h"

// Starts the toolkit once for a test binary, as the program does at start-up, and stops it at the end.
// A test that makes the toolkit non-operational calls RestoreToolkit() before it finishes.
class ToolkitEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_EQ(TkInit(), kTkOk);
        ASSERT_EQ(AcquireToolkit(), kTkOk);
    }
    void TearDown() override {
        ReleaseToolkit();
        TkShutdown();
    }
};

// Brings the operational flag back after a test forced it off.
inline void RestoreToolkit() {
    TkShutdown();
    ASSERT_EQ(TkInit(), kTkOk);
}
