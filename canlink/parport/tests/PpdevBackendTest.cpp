// The ppdev backend: its device choice, and a port that cannot be opened failing the driver's
// open without ever falling back to the simulator.
#include "LornexTestRig.h"
#include "parport/portio/PpdevBackend.h"

#include <cstdlib>
#include <filesystem>

using namespace lornex_test;
namespace pio = nuvaro::portio;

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
    EXPECT_EQ(LogCapture::Take(),
              (std::vector<std::pair<int32_t, std::string>>{{10, "ERROR: WINIO not initialized"}}));
    EXPECT_FALSE(pio::SetPortVal(kPort, 1, 1));
}
