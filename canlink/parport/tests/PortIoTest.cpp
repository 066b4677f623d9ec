// The port access layer: operations refuse a port that is not in use and any size but 1, and one
// port is in use at a time (the system's own backends are tested beside it).
#include "LornexTestRig.h"

using namespace lornex_test;
namespace pio = nuvaro::portio;

TEST(PortIo, OperationsNeedAnInitialisedPortAndByteSize) {
    auto sim = std::make_shared<nuvarosim::SimPortIoBackend>();
    nuvarosim::ScopedPortIoBackend scoped(sim);
    uint32_t value = 0xABCDEF00;
    EXPECT_FALSE(pio::SetPortVal(kPort, 1, 1));
    EXPECT_FALSE(pio::GetPortVal(kPort, &value, 1));

    ASSERT_TRUE(pio::InitializeWinIo(kPort));
    EXPECT_FALSE(pio::InitializeWinIo(kPort)) << "one port at a time";
    EXPECT_FALSE(pio::SetPortVal(kPort, 1, 2));
    EXPECT_TRUE(pio::SetPortVal(kPort, 0x5A, 1));
    EXPECT_TRUE(pio::GetPortVal(kPort, &value, 1));
    EXPECT_EQ(value, 0xABCDEF5Au) << "only the low byte is read into";
    const uint32_t block[3] = {1, 2, 3};
    sim->StartRecording();
    EXPECT_TRUE(pio::SetPortBlockVal(kPort, block, 1, 3));
    pio::SetSetGet steps[8] = {};
    EXPECT_TRUE(pio::Special_8xSetSetGetPortVal(kPort, &steps, 1));
    EXPECT_EQ(steps[7].read, 0xFFu) << "no adapter: the line floats high";
    EXPECT_EQ(sim->Recorded().size(), 3u + 16u);
    pio::ShutdownWinIo();
    EXPECT_FALSE(pio::SetPortVal(kPort, 1, 1));
}
