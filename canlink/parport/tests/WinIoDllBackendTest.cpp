// The Windows port backend: with no port I/O library the driver's open fails with its WinIo text
// and never falls back to the simulator; with one, the library's functions carry the port
// operations (a stand-in library built beside the test records them).
#include "LornexTestRig.h"

#include <windows.h>

#include "parport/portio/SystemBackend.h"

using namespace lornex_test;
namespace pio = nuvaro::portio;

namespace {

// The stand-in library's record of what it was asked, read through its own export.
using JournalFn = const char*(__stdcall*)();

std::string FakeLibraryPath() { return NUVARO_FAKE_WINIO_PATH; }

}  // namespace

TEST(WinIoDllBackend, WithoutALibraryTheOpenFailsWithTheWinIoText) {
    pio::InstallBackend(nullptr);  // the real ports, and no port library installed here
    LogCapture::Take();
    EXPECT_FALSE(LORNEX_Open(kPort, CAN_SPEED_250, &LogCapture::Callback, nullptr, 0, false, false, 2));
    EXPECT_EQ(LogCapture::Take(),
              (std::vector<std::pair<int32_t, std::string>>{{10, "ERROR: WINIO not initialized"}}));
    EXPECT_FALSE(pio::SetPortVal(kPort, 1, 1));

    auto missing = pio::MakeWinIoDllBackend({"NoSuchPortLibrary.dll"});
    EXPECT_FALSE(missing->Initialize(kPort));
}

TEST(WinIoDllBackend, TheLibraryCarriesEveryPortOperation) {
    HMODULE fake = ::LoadLibraryA(FakeLibraryPath().c_str());
    ASSERT_NE(fake, nullptr) << FakeLibraryPath();
    const auto journal =
        reinterpret_cast<JournalFn>(reinterpret_cast<void*>(::GetProcAddress(fake, "FakeJournal")));
    ASSERT_NE(journal, nullptr);

    auto backend = pio::MakeWinIoDllBackend({"NoSuchPortLibrary.dll", FakeLibraryPath()});
    ASSERT_TRUE(backend->Initialize(0x378));
    backend->Write(0x378, 0x5A);
    EXPECT_EQ(backend->Read(0x379), 0x40) << "the stand-in's status register";
    const uint32_t block[3] = {1, 2, 3};
    backend->WriteBlock(0x378, block, 3);
    pio::SetSetGet steps[8] = {};
    for (uint32_t i = 0; i < 8; ++i) steps[i] = {i, i + 0x08, 0};
    backend->SetSetGet8(0x378, steps);
    EXPECT_EQ(steps[0].read, 0x40u);
    EXPECT_EQ(steps[7].read, 0x40u);
    backend->Shutdown();
    EXPECT_STREQ(journal(), "init;set 378=5a;get 379;block 378 x3=1,2,3;ssg 378 0/8..7/f;shutdown;");
    ::FreeLibrary(fake);
}
