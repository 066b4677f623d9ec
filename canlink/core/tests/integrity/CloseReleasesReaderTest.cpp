// A reader that waits without a limit for the next frame must not outlive the adapter: closing
// the family releases it at once with false, in every family, through the dispatch pointers.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backtoback/FamilyRig.h"
#include "core/testing/DispatchReset.h"
#include "nuvarolink/Dispatch.h"

namespace integrity {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kNoLimit = 0xFFFFFFFF;

// Families whose fix has not landed on main yet; taken out as the fixes land (empty now).
struct Waiting {
    const char* family;
    const char* reason;
};
const std::vector<Waiting> kWaitingForFixes = {};

std::optional<std::string> WaitingFor(const std::string& family) {
    for (const auto& w : kWaitingForFixes)
        if (family == w.family) return std::string(w.reason);
    return std::nullopt;
}

class CloseReleasesReader : public ::testing::TestWithParam<std::string> {};

TEST_P(CloseReleasesReader, WaitWithoutLimitReturnsFalseWhenTheFamilyCloses) {
    if (const auto reason = WaitingFor(GetParam())) GTEST_SKIP() << *reason;
    auto rig = backtoback::Rigs().at(GetParam())();
    ASSERT_TRUE(rig->Open());
    // The reader is inside the family's wait; the close resets the pointers, so it is read here.
    const auto wait = NUVARO_WaitForRxMessage;
    auto waiter = std::async(std::launch::async, [wait] { return wait(kNoLimit); });
    std::this_thread::sleep_for(100ms);  // lets the reader go to sleep; not needed for the result
    rig->Close();

    if (waiter.wait_for(backtoback::kPatience) != std::future_status::ready) {
        ADD_FAILURE() << GetParam() << ": the reader still waits after the close";
        // It may still touch the rig: keep both alive and leave the reader behind.
        (void)rig.release();
        new auto(std::move(waiter));
        return;
    }
    EXPECT_FALSE(waiter.get());
    rig.reset();
    nuvarolink::test_support::ResetDispatchToUnprepared();
}

std::vector<std::string> Families() {
    std::vector<std::string> names;
    for (const auto& [name, entry] : backtoback::Rigs()) names.push_back(name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Families, CloseReleasesReader, ::testing::ValuesIn(Families()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace integrity
