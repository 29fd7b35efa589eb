// quiet_output.h: keeps a run's log out of a test's output.
// Threads: the test's thread; one at a time (GoogleTest captures one stream once).
#pragma once

#include <gtest/gtest.h>

namespace listferry::testing {

// Captures standard output and error for its lifetime and drops them.
struct QuietOutput {
    QuietOutput() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    ~QuietOutput() {
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;
    QuietOutput(QuietOutput&&) = delete;
    QuietOutput& operator=(QuietOutput&&) = delete;
};

}  // namespace listferry::testing
