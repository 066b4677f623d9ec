// The libftdi1 backend without an FTDI adapter attached (as on build machines): every call
// answers with a status and a null handle instead of crashing or blocking.
#include <gtest/gtest.h>

#include "nuvarolink/D2xx.h"

using namespace nuvaro::d2xx;

TEST(LibFtdiBackend, WithoutAdaptersNothingOpens) {
    InstallBackend(nullptr);  // the default backend
    uint32_t count = 99;
    const FT_STATUS listed = FT_CreateDeviceInfoList(&count);
    if (listed == FT_OK) {
        if (count > 0) GTEST_SKIP() << "an FTDI device is attached";
        EXPECT_EQ(count, 0u);
    }
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(1);
    EXPECT_NE(FT_Open(0, &handle), FT_OK);
    EXPECT_EQ(handle, nullptr);
    handle = reinterpret_cast<FT_HANDLE>(1);
    EXPECT_NE(FT_OpenEx("FT000001", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(FT_OpenEx("USB <-> Serial", FT_OPEN_BY_DESCRIPTION, &handle), FT_OK);
    EXPECT_EQ(FT_Close(nullptr), FT_INVALID_HANDLE);
}
