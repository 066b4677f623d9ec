// Two GALDIR adapters and a FENTRA adapter on one simulated bus: every frame one of them sends
// reaches the other two, in order, with the same identifier fields.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "nuvarolink/FentraDriver.h"
#include "nuvarolink/Galdir.h"
#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/SimGaldirAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

namespace {

using namespace std::chrono_literals;
using nuvarosim::SimGaldirAdapter;

// Alternates frame formats: odd i gives an extended frame, even i a standard one. For sender 2, i
// = 3: Id29 = 0x1000000 + 0x2000 + 3 = 0x1002003, Id11 = Id29 >> 18 = 0x40, Id18 = 0x2003. For i =
// 4: Id29 = Id11 = 0x204 and Id18 = 0.
CANMsg Frame(uint32_t sender, uint32_t i) {
    CANMsg m{};
    m.Extended = i % 2;
    m.Id29 = m.Extended ? 0x1000000 + sender * 0x1000 + i : 0x100 * sender + i;
    m.Id11 = static_cast<uint16_t>(m.Extended ? m.Id29 >> 18 : m.Id29);
    m.Id18 = m.Extended ? (m.Id29 & 0x3FFFF) : 0;
    m.DLC = 3;
    m.Data[0] = static_cast<uint8_t>(sender);
    m.Data[1] = static_cast<uint8_t>(i);
    m.Data[2] = 0xA5;
    return m;
}

// Polls `get` until it has n frames or 10 s have passed, sleeping 2 ms after each empty poll. A
// shortfall comes back as a shorter vector, which the size check at the end reports.
template <typename Get>
std::vector<CANMsg> Collect(size_t n, Get get) {
    std::vector<CANMsg> got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        CANMsg m{};
        if (get(&m))
            got.push_back(m);
        else
            std::this_thread::sleep_for(2ms);
    }
    return got;
}

TEST(MixedBus, TwoGaldirAdaptersAndAFentraAdapterExchangeFrames) {
    nuvarosim::VirtualCanBus bus;
    SimGaldirAdapter simA(bus, {200ms, 0});
    SimGaldirAdapter simB(bus, {200ms, 0});
    auto backend = std::make_shared<nuvarosim::SimD2xxBackend>();
    nuvarosim::ScopedD2xxBackend scoped(backend);
    auto fentraSim = std::make_shared<nuvarosim::SimFentraAdapter>();
    fentraSim->AttachTo(bus);
    backend->Plug(fentraSim);

    GaldirAdapter* a = GALDIR_PrepareAdapter(SimGaldirAdapter::kAddress.data(), simA.Port());
    GaldirAdapter* b = GALDIR_PrepareAdapter(SimGaldirAdapter::kAddress.data(), simB.Port());
    // GALDIR calls act on the selected adapter, so each record is selected before its open.
    for (auto [record, sim] : {std::pair{a, &simA}, std::pair{b, &simB}}) {
        GALDIR_SelectActualAdapter(record);
        ASSERT_TRUE(GALDIR_Open(CAN_SPEED_250, nullptr, SimGaldirAdapter::kAddress.data(), sim->Port()));
    }
    FentraAdapter* f = FENTRA_PrepareAdapterEx(1, "FT000001");
    FENTRA_SelectActualAdapter(f);
    ASSERT_TRUE(FENTRA_Open(250, true, nullptr, 0));
    for (auto* sim : {&simA, &simB}) {
        // Sending starts only after each simulated gateway counts at least two setup steps.
        ASSERT_TRUE(sim->WaitUntil([](const SimGaldirAdapter::Stats& s) { return s.setupSteps >= 2; }, 10s));
    }
    std::this_thread::sleep_for(200ms);  // the FENTRA open's last link-mode packet

    constexpr uint32_t kEach = 20;
    // Builds a getter for one record that reselects that record before every read, because the two
    // GALDIR adapters share the single selected-adapter slot.
    const auto galdirGet = [](GaldirAdapter* r) {
        return [r](CANMsg* m) {
            GALDIR_SelectActualAdapter(r);
            return GALDIR_GetCANMessage(m);
        };
    };
    // Frames from the three senders are interleaved on the bus, so each receiver sees them mixed
    // and must sort them by sender.
    for (uint32_t i = 0; i < kEach; ++i) {
        GALDIR_SelectActualAdapter(a);
        ASSERT_TRUE(GALDIR_SendCANMessage(Frame(1, i)));
        GALDIR_SelectActualAdapter(b);
        ASSERT_TRUE(GALDIR_SendCANMessage(Frame(2, i)));
        ASSERT_TRUE(FENTRA_SendCANMessage(Frame(3, i)));
    }
    const auto atA = Collect(2 * kEach, galdirGet(a));
    const auto atB = Collect(2 * kEach, galdirGet(b));
    const auto atF = Collect(2 * kEach, [](CANMsg* m) { return FENTRA_GetCANMessage(m); });

    const struct {
        const char* name;
        const std::vector<CANMsg>& frames;
        uint32_t self;
    } receivers[] = {{"GALDIR A", atA, 1}, {"GALDIR B", atB, 2}, {"FENTRA", atF, 3}};
    for (const auto& r : receivers) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.frames.size(), 2 * kEach);
        // Per-sender count of frames seen so far, indexed by the sender number 1..3, with slot 0
        // unused. The nth frame from sender s must match Frame(s, n), which checks both order and
        // identifier fields.
        uint32_t next[4] = {0, 0, 0, 0};
        for (const CANMsg& m : r.frames) {
            const uint32_t sender = m.Data[0];
            // A receiver must never get its own frames back, and any other sender value would
            // index past `next`.
            ASSERT_TRUE(sender >= 1 && sender <= 3 && sender != r.self) << sender;
            const CANMsg want = Frame(sender, next[sender]++);
            EXPECT_EQ(m.Data[1], want.Data[1]) << "order from sender " << sender;
            EXPECT_EQ(m.Extended, want.Extended);
            EXPECT_EQ(m.Id11, want.Id11);
            EXPECT_EQ(m.Id18, want.Id18);
            EXPECT_EQ(m.Id29, want.Id29);
            EXPECT_EQ(m.DLC, 3);
        }
    }

    // FENTRA is closed and deselected before its adapter record is destroyed. The simulated
    // adapter leaves the bus last.
    FENTRA_Close();
    FENTRA_SelectActualAdapter(nullptr);
    FENTRA_DestroyAdapter(f);
    GALDIR_DestroyAdapter(a);
    GALDIR_DestroyAdapter(b);
    fentraSim->DetachFromBus();
}

}  // namespace
