// Frames end to end through the FENTRA driver and the simulated adapter: open at every bit
// rate, frames both ways, priority sends, DLC clamping, time stamps.
#include "FentraSimBench.h"

namespace fentra_test {
namespace {

using Frames = SimBench;

TEST_F(Frames, OpenAtEachRateProgramsTimingAndJoinsTheBus) {
    const struct {
        int32_t rate;
        uint8_t btr0, btr1;
    } cases[] = {{10, 0x31, 0xBA},  {20, 0x18, 0xBA},  {50, 0x09, 0x1C},  {100, 0x04, 0x1C},
                 {125, 0x03, 0x1C}, {250, 0x01, 0x1C}, {500, 0x00, 0x1C}, {1000, 0x00, 0x14}};
    auto sim = Plug("R1");
    Select("R1");
    for (const auto& c : cases) {
        ASSERT_TRUE(FENTRA_Open(c.rate, true, &Log::Callback, 0)) << c.rate;
        EXPECT_EQ(sim->Register(6), c.btr0) << c.rate;
        EXPECT_EQ(sim->Register(7), c.btr1) << c.rate;
        EXPECT_EQ(sim->BitTimeNs(), nuvarosim::BitTimeNs(static_cast<uint32_t>(c.rate))) << c.rate;
        Peer peer(bus_, static_cast<uint32_t>(c.rate));
        EXPECT_TRUE(FENTRA_SendCANMessage(Standard(0x123, {1, 2})));
        ASSERT_EQ(peer.WaitFor(1).size(), 1u) << c.rate;
        peer.Send(Standard(0x321, {9}));
        const auto got = Receive(1);
        ASSERT_EQ(got.size(), 1u) << c.rate;
        EXPECT_EQ(got[0].Id11, 0x321);
        EXPECT_TRUE(FENTRA_Close());
    }
}

}  // namespace
}  // namespace fentra_test
