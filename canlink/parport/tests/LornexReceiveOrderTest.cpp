// The LORNEX receive path under roll-over: frames reach the controller at exact points of the
// driver's SPI sequence (counted in port accesses, which take time on a real port), so that a
// frame rolls over into receive buffer 1 while buffer 0 is being read and a newer one refills
// buffer 0 right after. Every variant must deliver the frames in bus order, and report any
// frame the controller had no room for.
#include "LornexTestRig.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

using namespace lornex_test;

namespace {

class LornexReceiveOrder : public Rig, public ::testing::WithParamInterface<uint32_t> {
protected:
    // Runs the arrivals and returns the numbers received, in the order the driver delivered them.
    std::vector<uint32_t> Run(Arrivals& arrivals) {
        arrivals.Arm(*port_, *chip_);
        EXPECT_TRUE(arrivals.WaitUntilTaken());
        std::vector<uint32_t> got;
        for (CANMsg m{}; LORNEX_GetCANMessage(&m);) got.push_back(NumberOf(m));
        return got;
    }
};

std::string Listed(const std::vector<uint32_t>& seqs) {
    std::string s;
    for (uint32_t v : seqs) s += std::to_string(v) + " ";
    return s;
}

}  // namespace

// One frame in buffer 0 when a pass begins, the next arriving at every point of the pass (and of
// the one after), a third a little later: the second frame rolls over while buffer 0 is read,
// the third refills buffer 0 once it is freed.
TEST_P(LornexReceiveOrder, ThreeFramesArrivingAroundTheReadOfBufferZero) {
    ASSERT_TRUE(Open(CAN_SPEED_500, GetParam()));
    for (uint64_t second = 2; second < 500; second += 6) {
        for (uint64_t gap : {20u, 45u, 70u, 110u, 160u}) {
            Arrivals arrivals({1, second, second + gap});
            const auto got = Run(arrivals);
            const uint64_t lost = 3 - got.size();
            EXPECT_TRUE(std::is_sorted(got.begin(), got.end()) &&
                        std::adjacent_find(got.begin(), got.end()) == got.end())
                << "second at " << second << ", third " << gap << " later: " << Listed(got);
            if (lost > 0) {
                EXPECT_TRUE(LogCapture::Has(1) || LogCapture::Has(2)) << "a loss went unreported";
            }
            LogCapture::Take();
            if (HasFailure()) return;
        }
    }
}

// A long stream at irregular instants, some close enough to overflow the controller: whatever
// arrives comes out in bus order, and the controller's overflows account for every frame missing.
TEST_P(LornexReceiveOrder, IrregularStreamKeepsBusOrderAndReportsEveryLoss) {
    ASSERT_TRUE(Open(CAN_SPEED_500, GetParam()));
    std::mt19937 random(24 + GetParam());
    // Never closer than a shortest frame can follow another at 1 Mbit/s through a port of about
    // 2.3 µs an access (47 bit times).
    std::uniform_int_distribution<uint64_t> gap(20, 400);
    std::vector<uint64_t> at;
    for (uint64_t t = 1; at.size() < 1500; t += gap(random)) at.push_back(t);
    Arrivals arrivals(at);
    const uint64_t overflowsBefore = chip_->GetStats().overflows;
    const auto got = Run(arrivals);
    const uint64_t overflows = chip_->GetStats().overflows - overflowsBefore;
    size_t reordered = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        if (got[i] <= got[i - 1]) {
            ++reordered;
            ADD_FAILURE() << got[i] << " came after " << got[i - 1];
        }
    }
    EXPECT_EQ(reordered, 0u);
    EXPECT_EQ(got.size() + overflows, at.size());
    if (overflows > 0) {
        EXPECT_TRUE(LogCapture::Has(1) || LogCapture::Has(2));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, LornexReceiveOrder, ::testing::Values(0u, 1u, 2u, 3u),
                         [](const auto& info) { return "Variant" + std::to_string(info.param); });

// The driver stalls right after freeing buffer 0 (its thread pre-empted), and two frames end
// meanwhile: nothing in the controller tells them from a frame that rolled over before the
// freeing and one that came after, and the driver says so.
TEST_P(LornexReceiveOrder, TwoFramesDuringAStallAfterFreeingBufferZeroAreReported) {
    ASSERT_TRUE(Open(CAN_SPEED_500, GetParam()));
    std::atomic<int> step{0};
    LORNEX_EnterCriticalSectionSPI();
    port_->SetAccessHook([&](uint64_t) {
        if (step == 0) {
            chip_->OnFrame(Numbered(0), {});
            step = 1;
        } else if (step == 1 && (chip_->Register(0x2C) & 0x03) == 0) {
            std::this_thread::sleep_for(2ms);  // far longer than a frame at 500 kbit/s
            chip_->OnFrame(Numbered(1), {});
            chip_->OnFrame(Numbered(2), {});
            step = 2;
        }
    });
    LORNEX_LeaveCriticalSectionSPI();
    std::vector<uint32_t> got;
    Eventually([&] {
        for (CANMsg m{}; LORNEX_GetCANMessage(&m);) got.push_back(NumberOf(m));
        return got.size() >= 3 && LogCapture::Has(12);
    });
    port_->SetAccessHook(nullptr);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], 0u);
    const auto log = LogCapture::Take();
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  std::pair<int32_t, std::string>{12, "WARNING: LORNEX - Receive Order Uncertain, count 1"}),
        log.end());
}
