// The Windows D2XX backend: without the vendor's library, or with one that lacks a function, no
// device opens and the user is told why (through the FENTRA open's log as well); with a library,
// every operation reaches it, the receive event turns into the layer's notification, and texts
// longer than promised are cut to the caller's buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nuvarolink/CANMsg.h"
#include "nuvarolink/FentraDriver.h"
#include "usb/d2xx/SystemBackend.h"

namespace d2xx = nuvaro::d2xx;

namespace {

// Collects every (code, text) pair the FENTRA open passes to Log; it is cleared just before the
// open, so index 0 and 1 are that open's first two messages.
std::vector<std::pair<int32_t, std::string>> gLog;
void Log(int32_t code, const char* text) { gLog.emplace_back(code, text); }

// Covers both ways a library can be unusable: no listed name loads, or one loads but lacks a
// function. Only the first missing function in binding order is named, because Bind records a
// problem only while none is set.
TEST(D2xxDllBackend, AnUnusableLibraryFailsEveryOpenAndSaysWhy) {
    const struct {
        std::vector<std::string> libraries;
        const char* problem;
    } cases[] = {
        {{"NoSuchD2xx.dll", "NoSuchD2xx64.dll"},
         "FTDI D2XX library not found (NoSuchD2xx.dll or NoSuchD2xx64.dll): install the adapter's D2XX "
         "driver"},
        {{NUVARO_FAKE_OLD_D2XX_PATH}, "has no function FT_CyclePort: install a current D2XX driver"},
    };
    for (const auto& c : cases) {
        auto backend = d2xx::MakeD2xxDllBackend(c.libraries);
        // Starting at 99 shows that CreateDeviceInfoList zeroes the count even when it refuses.
        uint32_t count = 99;
        EXPECT_EQ(backend->CreateDeviceInfoList(&count), d2xx::FT_DEVICE_NOT_OPENED);
        EXPECT_EQ(count, 0u);
        std::unique_ptr<d2xx::D2xxPort> port;
        EXPECT_EQ(backend->Open(0, &port), d2xx::FT_DEVICE_NOT_OPENED);
        EXPECT_EQ(backend->OpenEx("FAKE0001", d2xx::FT_OPEN_BY_SERIAL_NUMBER, &port),
                  d2xx::FT_DEVICE_NOT_OPENED);
        EXPECT_EQ(port, nullptr);
        // A substring search, since the second case's message also holds the library path the
        // build supplies.
        EXPECT_NE(backend->Problem().find(c.problem), std::string::npos) << backend->Problem();
    }
}

TEST(D2xxDllBackend, TheFentraOpenNamesTheMissingLibrary) {
    d2xx::InstallBackend(nullptr);  // the system's backend; no D2XX library is installed here
    FentraAdapter* adapter = FENTRA_PrepareAdapterEx(0, "0");
    FENTRA_SelectActualAdapter(adapter);
    gLog.clear();
    EXPECT_FALSE(FENTRA_Open(CAN_SPEED_250, 1, &Log, 0));
    ASSERT_GE(gLog.size(), 2u);
    EXPECT_EQ(gLog[0].first, 0);
    // rfind at position 0 is a prefix test: the message must start with the not-found text, and
    // ftd2xx.dll comes first because the system backend lists it first.
    EXPECT_EQ(gLog[0].second.rfind("FTDI D2XX library not found (ftd2xx.dll", 0), 0u) << gLog[0].second;
    EXPECT_EQ(gLog[1], (std::pair<int32_t, std::string>{0, "Error: FT_CreateDeviceInfoList"}));
    FENTRA_SelectActualAdapter(nullptr);
    FENTRA_DestroyAdapter(adapter);
}

TEST(D2xxDllBackend, OperationsReachTheLibrary) {
    // The first name cannot load, so a working result shows the backend moving on to the next name
    // in the list.
    auto backend = d2xx::MakeD2xxDllBackend({"NoSuchD2xx.dll", NUVARO_FAKE_D2XX_PATH});
    EXPECT_EQ(backend->Problem(), "");
    uint32_t count = 0;
    ASSERT_EQ(backend->CreateDeviceInfoList(&count), d2xx::FT_OK);
    EXPECT_EQ(count, 1u);
    std::unique_ptr<d2xx::D2xxPort> port;
    // The fake library's own status for an unknown serial comes back unchanged, because Adopt
    // returns any status other than FT_OK as it is.
    EXPECT_EQ(backend->OpenEx("OTHER", d2xx::FT_OPEN_BY_SERIAL_NUMBER, &port), d2xx::FT_DEVICE_NOT_FOUND);
    ASSERT_EQ(backend->OpenEx("FAKE0001", d2xx::FT_OPEN_BY_SERIAL_NUMBER, &port), d2xx::FT_OK);
    ASSERT_NE(port, nullptr);

    std::atomic<int> notified{0};
    ASSERT_EQ(port->SetEventNotification(d2xx::FT_EVENT_RXCHAR, [&] { ++notified; }), d2xx::FT_OK);
    const unsigned char sent[5] = {0xAA, 0x01, 0x02, 0x03, 0x55};
    uint32_t written = 0;
    ASSERT_EQ(port->Write(sent, sizeof sent, &written), d2xx::FT_OK);
    EXPECT_EQ(written, 5u);
    // Polls for up to 5 s (500 × 10 ms), since the notification runs on the watcher's thread, not
    // this one.
    for (int i = 0; i < 500 && notified == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(notified.load(), 1) << "the library's event reaches the notification";

    uint32_t rx = 0, tx = 9, events = 0;
    // tx starts at 9 to show that GetStatus overwrites it.
    ASSERT_EQ(port->GetStatus(&rx, &tx, &events), d2xx::FT_OK);
    EXPECT_EQ(rx, 5u);
    EXPECT_EQ(tx, 0u);
    unsigned char got[8] = {};
    uint32_t read = 0;
    ASSERT_EQ(port->Read(got, sizeof got, &read), d2xx::FT_OK);
    ASSERT_EQ(read, 5u);
    EXPECT_EQ(std::vector<unsigned char>(got, got + 5), std::vector<unsigned char>(sent, sent + 5));

    uint32_t type = 0, id = 0;
    char serial[d2xx::kSerialTextSize];
    char description[d2xx::kDescriptionTextSize];
    ASSERT_EQ(port->GetDeviceInfo(&type, &id, serial, description), d2xx::FT_OK);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(id, 0x04036001u);
    EXPECT_STREQ(serial, "FAKE0001");
    // The library's description is longer than the buffer; CopyText keeps kDescriptionTextSize - 1
    // bytes and puts the terminator in the last one.
    EXPECT_EQ(std::string(description), std::string(d2xx::kDescriptionTextSize - 1, 'D'))
        << "cut to the buffer";

    // The braced list runs the calls left to right, so CyclePort comes last, while the handle is
    // still open.
    for (auto status : {port->Purge(d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX), port->SetLatencyTimer(2),
                        port->SetTimeouts(1, 100), port->SetUSBParameters(8192, 0), port->ResetDevice(),
                        port->StopInTask(), port->RestartInTask(), port->CyclePort()}) {
        EXPECT_EQ(status, d2xx::FT_OK);
    }
    EXPECT_EQ(port->Close(), d2xx::FT_OK);
    // Close clears the handle, so every later call stops at the handle check and returns
    // FT_INVALID_HANDLE.
    EXPECT_EQ(port->Close(), d2xx::FT_INVALID_HANDLE) << "a closed port refuses further calls";
    EXPECT_EQ(port->Write(sent, 1, &written), d2xx::FT_INVALID_HANDLE);
}

}  // namespace
