// FENTRA housekeeping that takes seconds by design: the bit-rate detection, which listens at each
// rate in turn, and a port cycle whose device never comes back (about 10 s).
#include "FentraSimBench.h"

namespace fentra_test {
namespace {

using SlowHousekeeping = SimBench;

// A node that keeps sending one frame: with nobody at its rate to acknowledge it, it repeats.
TEST_F(SlowHousekeeping, BusSpeedDetectionFindsTheRateOfANodeInListenOnlyMode) {
    for (const uint32_t kbit : {1000u, 125u, 83u, 33u}) {
        SCOPED_TRACE(kbit);
        nuvarosim::VirtualCanBus bus;
        auto sim = std::make_shared<nuvarosim::SimFentraAdapter>(nuvarosim::SimFentraConfig{.serial = "P"});
        sim->AttachTo(bus);
        backend_->Plug(sim);
        Select("P");
        Peer node(bus, kbit);
        node.Send(Standard(0x123, {1, 2}));
        Log::Get().Clear();
        EXPECT_EQ(FENTRA_GetCANBusSpeed(&Log::Callback, 0, 0), static_cast<CAN_SPEED>(kbit));
        const std::string detected = "Detected speed: " + std::to_string(kbit) + "k";
        EXPECT_EQ(Log::Get().Count(255, detected), 1u);
        // Listen-only: the probe never acknowledged the node's frame, at no rate.
        EXPECT_EQ(bus.GetStats().framesTransmitted, 0u);
        EXPECT_FALSE(FENTRA_Close()) << "the probe closes what it opened";
        backend_->Unplug(*sim);
        sim->DetachFromBus();
    }
}

TEST_F(SlowHousekeeping, BusSpeedDetectionOnASilentBusTriesEveryRate) {
    Plug("Q");
    Select("Q");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FENTRA_GetCANBusSpeed(&Log::Callback, 0, 1000), CAN_SPEED_USER);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 11 * 500ms);
    std::vector<std::pair<int, std::string>> expected;
    for (const int kbit : {1000, 500, 250, 125, 100, 83, 62, 50, 33, 20, 10}) {
        expected.emplace_back(255, "Checking speed: " + std::to_string(kbit) + "k");
        expected.emplace_back(255, "  ... timeout");
    }
    EXPECT_EQ(Log::Get().Entries(), expected);
    EXPECT_FALSE(FENTRA_Close());
}

TEST_F(SlowHousekeeping, CyclePortGivesUpWhenTheDeviceNeverComesBack) {
    auto away = std::make_shared<nuvarosim::SimD2xxBackend>(std::chrono::hours(1));
    nuvarosim::ScopedD2xxBackend scoped(away);
    auto sim = std::make_shared<nuvarosim::SimFentraAdapter>(nuvarosim::SimFentraConfig{.serial = "C"});
    sim->AttachTo(bus_);
    away->Plug(sim);
    Select("C");
    ASSERT_TRUE(FENTRA_Open(250, true, &Log::Callback, 0));
    Log::Get().Clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FENTRA_CyclePort());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
    FENTRA_Close();
    sim->DetachFromBus();
}

}  // namespace
}  // namespace fentra_test
