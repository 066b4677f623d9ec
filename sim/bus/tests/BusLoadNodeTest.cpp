// The background load node: it takes its share of the bus time, also against a sender that
// would fill the bus, and wins arbitration over that sender's frames.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "nuvarosim/BusLoadNode.h"
#include "nuvarosim/VirtualCanBus.h"

using namespace nuvarosim;
using namespace std::chrono_literals;

namespace {

// Keeps its queue full of low-priority frames, as a driver streaming a burst does.
struct Flooder : CanBusNode {
    Flooder(VirtualCanBus& bus, uint32_t kbit) : bus(bus) {
        id = bus.Attach(*this, BitTimeNs(kbit));
        for (int i = 0; i < 4; ++i) Push();
    }
    ~Flooder() override { bus.Detach(id); }
    void Push() {
        CANMsg m{};
        m.Id11 = 0x600;
        m.DLC = 8;
        bus.Transmit(id, m);
    }
    void OnFrame(const CANMsg& f, SimTime at) override {
        std::lock_guard lock(mutex);
        heard.push_back({f.Id11, at});
    }
    void OnTransmitted(const CANMsg&, bool acked, SimTime) override {
        if (acked) Push();
    }
    VirtualCanBus& bus;
    VirtualCanBus::NodeId id = 0;
    std::mutex mutex;
    std::vector<std::pair<uint16_t, SimTime>> heard;
};

struct LoadCase {
    uint32_t kbit;
    uint32_t percent;
};

class BusLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(BusLoad, TakesItsShareOfTheBusAgainstAFullQueue) {
    const auto [kbit, percent] = GetParam();
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    Flooder flooder(bus, kbit);
    BusLoadNode load(bus, {.kbit = kbit, .percent = percent});
    bus.AdvanceBy(1s);

    const double share = static_cast<double>(load.BusyTime().count()) / 1e9;
    EXPECT_NEAR(share, percent / 100.0, 0.02) << kbit << " kbit/s";
    // The rest of the bus goes to the flooder: the bus never idles while it has frames.
    const auto stats = bus.GetStats();
    const double busy = static_cast<double>(stats.busBits) * BitTimeNs(kbit) / 1e9;
    EXPECT_NEAR(busy, 1.0, 0.01);

    // Against a full queue the share is only reached by winning every arbitration.
    std::lock_guard lock(flooder.mutex);
    EXPECT_EQ(flooder.heard.size(), load.FramesSent());
}

INSTANTIATE_TEST_SUITE_P(Shares, BusLoad,
                         ::testing::Values(LoadCase{125, 30}, LoadCase{125, 85}, LoadCase{500, 60},
                                           LoadCase{1000, 30}, LoadCase{1000, 85}),
                         [](const auto& info) {
                             return std::to_string(info.param.kbit) + "kbit_" +
                                    std::to_string(info.param.percent) + "pct";
                         });

TEST(BusLoadNode, NoLoadSendsNothingAndRecognisesItsFrames) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    Flooder flooder(bus, 500);
    BusLoadNode load(bus, {.kbit = 500, .percent = 0});
    bus.AdvanceBy(100ms);
    EXPECT_EQ(load.FramesSent(), 0u);

    CANMsg frame{};
    frame.Id11 = 0x011;
    frame.DLC = 8;
    for (auto& b : frame.Data) b = 0xA5;
    EXPECT_TRUE(BusLoadNode::IsLoadFrame(frame, {}));
    frame.Data[5] = 0;
    EXPECT_FALSE(BusLoadNode::IsLoadFrame(frame, {}));
    frame.Data[5] = 0xA5;
    frame.Id11 = 0x600;
    EXPECT_FALSE(BusLoadNode::IsLoadFrame(frame, {}));
}

TEST(BusLoadNode, KeepsItsShareOnTheWallClock) {
    VirtualCanBus bus;
    struct Listener : CanBusNode {
        void OnFrame(const CANMsg&, SimTime) override {}
    } listener;
    const auto listenerId = bus.Attach(listener, BitTimeNs(500));  // a lone sender gets no acknowledgement
    BusLoadNode load(bus, {.kbit = 500, .percent = 60});
    const SimTime start = bus.Now();
    std::this_thread::sleep_for(300ms);
    const SimTime elapsed = bus.Now() - start;
    const double share = static_cast<double>(load.BusyTime().count()) / static_cast<double>(elapsed.count());
    // Loose: a loaded machine delays the bus thread, and a late tick is not made up for in full.
    EXPECT_GT(share, 0.15);
    EXPECT_LT(share, 0.75);
    bus.Detach(listenerId);
}

}  // namespace
