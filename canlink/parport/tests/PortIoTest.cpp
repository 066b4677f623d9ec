// The port access layer: operations refuse a port that is not in use and any size but 1, one
// port is in use at a time, the ppdev backend's device choice, and a port that cannot be opened
// failing the driver's open without ever falling back to the simulator.
#include "LornexTestRig.h"

#include <cstdlib>
#include <filesystem>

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

TEST(PortIo, PpdevDeviceChoice) {
    ::setenv("NUVARO_PARPORT_DEVICE", "/dev/parport7", 1);
    EXPECT_EQ(pio::PpdevDeviceFor(0x378), "/dev/parport7");
    ::unsetenv("NUVARO_PARPORT_DEVICE");
    if (std::filesystem::exists("/proc/sys/dev/parport/parport0/base-addr")) {
        GTEST_SKIP() << "the kernel lists real ports here; their addresses decide";
    }
    EXPECT_EQ(pio::PpdevDeviceFor(0x378), "/dev/parport0");
    EXPECT_EQ(pio::PpdevDeviceFor(0x278), "/dev/parport1");
    EXPECT_EQ(pio::PpdevDeviceFor(0x3BC), "");
}

TEST(PortIo, AnUnusablePortFailsTheOpenWithoutFallingBack) {
    pio::InstallBackend(nullptr);  // the real ports
    ::setenv("NUVARO_PARPORT_DEVICE", "/nonexistent/parport0", 1);
    LogCapture::Take();
    EXPECT_FALSE(LORNEX_Open(kPort, CAN_SPEED_250, &LogCapture::Callback, nullptr, 0, false, false, 2));
    ::unsetenv("NUVARO_PARPORT_DEVICE");
    EXPECT_EQ(LogCapture::Take(), (std::vector<std::pair<int32_t, std::string>>{{10, "ERROR: WINIO not initialized"}}));
    EXPECT_FALSE(pio::SetPortVal(kPort, 1, 1));
}
