// Two adapters open in one process, each with its own log callback: what an adapter's service
// threads report reaches that adapter's callback, whichever adapter a caller has selected.
#include <algorithm>
#include <functional>
#include <mutex>

#include "FentraSimBench.h"
#include "nuvo_test_support/Eventually.h"

namespace fentra_test {
namespace {

// A log callback carries no context, so each adapter gets a callback of its own.
template <int Adapter>
struct OwnLog {
    static inline std::mutex mutex;
    static inline std::vector<std::pair<int, std::string>> entries;
    static void Callback(int32_t code, const char* text) {
        std::lock_guard lock(mutex);
        entries.emplace_back(code, text ? text : "");
    }
    static size_t Count(int code) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(
            std::count_if(entries.begin(), entries.end(), [code](const auto& e) { return e.first == code; }));
    }
};
using LogA = OwnLog<0>;
using LogB = OwnLog<1>;

using nuvo::test_support::Eventually;

using SeveralAdapters = SimBench;

TEST_F(SeveralAdapters, ServiceThreadReportsReachTheirOwnAdaptersCallback) {
    auto simA = Plug("A");
    auto simB = Plug("B");
    Select("A");
    ASSERT_TRUE(FENTRA_Open(250, true, &LogA::Callback, 0));
    FentraAdapter* b = Select("B");
    ASSERT_TRUE(FENTRA_Open(250, true, &LogB::Callback, 0));
    ASSERT_TRUE(Running(*simA));
    ASSERT_TRUE(Running(*simB));
    const size_t criticalB = LogB::Count(2), readyB = LogB::Count(3);

    // B is the actual adapter while A's buffer turns critical: the text is A's.
    simA->InjectToHost(std::vector<uint8_t>{0x0F, 0x09, 0x02, 0x02, 0x01});
    EXPECT_TRUE(Eventually([] { return LogA::Count(2) == 1; }));
    // No actual adapter at all while A's buffer is ready again: still reported, to A.
    FENTRA_SelectActualAdapter(nullptr);
    simA->InjectToHost(std::vector<uint8_t>{0x0F, 0x09, 0x02, 0x02, 0x00});
    EXPECT_TRUE(Eventually([] { return LogA::Count(3) == 1; }));
    // And B's own report reaches B while A is selected.
    FENTRA_SelectActualAdapter(records_[0]);
    simB->InjectToHost(std::vector<uint8_t>{0x0F, 0x09, 0x02, 0x02, 0x01});
    EXPECT_TRUE(Eventually([&] { return LogB::Count(2) == criticalB + 1; }));
    EXPECT_EQ(LogB::Count(3), readyB);
    EXPECT_EQ(LogA::Count(2), 1u);
    FENTRA_SelectActualAdapter(b);
}

}  // namespace
}  // namespace fentra_test
