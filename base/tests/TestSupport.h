// Small helpers shared by the NuvoCore tests: unique object names and captured diagnostic lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include "nuvo_test_support/Eventually.h"

namespace nuvo_base::test {

// Names unique per process and call, so parallel test runs never meet each other's objects.
inline std::string UniqueName(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + "." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

// Runs `action` and returns what it wrote to standard output.
inline std::string CapturedOutput(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

using nuvo::test_support::Eventually;

}  // namespace nuvo_base::test
