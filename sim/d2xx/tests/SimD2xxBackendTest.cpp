// The D2XX simulator backend through the layer's FT_ calls: enumeration, the three ways of
// opening, unplug and re-enumeration, and injected USB errors.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "nuvarolink/D2xx.h"
#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

using namespace nuvaro::d2xx;
using namespace nuvarosim;
using namespace std::chrono_literals;

namespace {

// Fixture with a simulator backend installed and two adapters plugged in. The cases below show
// that plug order sets the enumeration index: FT111 is index 0 and FT222 is index 1.
struct TwoAdapters : ::testing::Test {
    std::shared_ptr<SimD2xxBackend> backend = std::make_shared<SimD2xxBackend>(50ms);
    // Declared after backend because members are initialised in declaration order, so this is
    // built from a pointer that already exists.
    ScopedD2xxBackend installed{backend};
    std::shared_ptr<SimFentraAdapter> first = std::make_shared<SimFentraAdapter>(
        SimFentraConfig{.serial = "FT111", .description = "USB <-> Serial"});
    std::shared_ptr<SimFentraAdapter> second =
        std::make_shared<SimFentraAdapter>(SimFentraConfig{.serial = "FT222", .description = "FENTRA"});

    // Both adapters are plugged before any test body runs. The tests rely on this order when they
    // open by index.
    TwoAdapters() {
        backend->Plug(first);
        backend->Plug(second);
    }

    // Asks FT_GetDeviceInfo only for the serial and passes null for every other output. The buffer
    // is sized with kSerialTextSize.
    static std::string SerialOf(FT_HANDLE h) {
        char serial[kSerialTextSize];
        EXPECT_EQ(FT_GetDeviceInfo(h, nullptr, nullptr, serial, nullptr), FT_OK);
        return serial;
    }
    static uint32_t Count() {
        // Starts at 99 so that a call which returns FT_OK without writing the count shows up as
        // 99, not as a plausible count.
        uint32_t n = 99;
        EXPECT_EQ(FT_CreateDeviceInfoList(&n), FT_OK);
        return n;
    }
};

// A three-byte request. In these tests, writing it leads to three bytes that can be read back from
// the same handle.
const uint8_t kLoopback[] = {0x0F, 0x00, 0x00};

}  // namespace

// Mode 0 parses the text as an index for FT_Open. Modes 1 and 2 are passed unchanged as the
// FT_OpenEx flag. The cases show that the serial must match exactly (the prefix "FT2" is not
// found) and that the description match is case-sensitive.
TEST_F(TwoAdapters, OpenByIndexSerialAndDescription) {
    EXPECT_EQ(Count(), 2u);
    struct Case {
        int mode;  // 0 index, 1 serial, 2 description
        const char* text;
        FT_STATUS status;
        const char* serial;
    };
    const Case cases[] = {
        {0, "0", FT_OK, "FT111"},
        {0, "1", FT_OK, "FT222"},
        {0, "2", FT_DEVICE_NOT_FOUND, ""},
        {1, "FT222", FT_OK, "FT222"},
        {1, "FT2", FT_DEVICE_NOT_FOUND, ""},
        {2, "FENTRA", FT_OK, "FT222"},
        {2, "USB <-> Serial", FT_OK, "FT111"},
        {2, "usb <-> serial", FT_DEVICE_NOT_FOUND, ""},
    };
    for (const auto& c : cases) {
        // Starts at a non-null value, so a failed open is shown to write nullptr back rather than
        // leave the handle as it was.
        FT_HANDLE h = reinterpret_cast<FT_HANDLE>(1);
        const FT_STATUS s = c.mode == 0 ? FT_Open(std::atoi(c.text), &h) : FT_OpenEx(c.text, c.mode, &h);
        EXPECT_EQ(s, c.status) << c.text;
        if (s != FT_OK) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        EXPECT_EQ(SerialOf(h), c.serial);
        EXPECT_EQ(FT_Close(h), FT_OK);
    }
}

// A second open of a device that is already open gives FT_DEVICE_NOT_OPENED, not
// FT_DEVICE_NOT_FOUND. Flag 3 is neither the serial nor the description mode, so it is refused.
// Once the first handle is closed, index 0 opens again.
TEST_F(TwoAdapters, ADeviceOpensOnceAndBadArgumentsAreRefused) {
    FT_HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(FT_OpenEx("FT111", FT_OPEN_BY_SERIAL_NUMBER, &a), FT_OK);
    EXPECT_EQ(FT_Open(0, &b), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(FT_OpenEx("FT111", 3, &b), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, &b), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_Purge(nullptr, 3), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(a), FT_OK);
    ASSERT_EQ(FT_Open(0, &b), FT_OK);
    EXPECT_EQ(FT_Close(b), FT_OK);
}

// The notification count is checked right after FT_Write returns, so the callback must run before
// the write call comes back.
TEST_F(TwoAdapters, BytesFlowBothWaysWithEventNotification) {
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    std::atomic<int> notified{0};
    ASSERT_EQ(FT_SetEventNotification(h, FT_EVENT_RXCHAR, [&] { ++notified; }), FT_OK);
    uint32_t written = 0, rx = 0, tx = 0, ev = 0, read = 0;
    ASSERT_EQ(FT_Write(h, kLoopback, 3, &written), FT_OK);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(notified, 1);
    ASSERT_EQ(FT_GetStatus(h, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(rx, 3u);

    // Stopping the in-task hides waiting bytes until it restarts; a purge drops them.
    ASSERT_EQ(FT_StopInTask(h), FT_OK);
    ASSERT_EQ(FT_GetQueueStatus(h, &rx), FT_OK);
    EXPECT_EQ(rx, 0u);
    ASSERT_EQ(FT_RestartInTask(h), FT_OK);
    uint8_t buffer[16] = {};
    ASSERT_EQ(FT_Read(h, buffer, sizeof buffer, &read), FT_OK);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(buffer[0], 0x0F);
    // These three bytes are written only so the purge below has something to drop.
    FT_Write(h, kLoopback, 3, &written);
    EXPECT_EQ(FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    FT_GetQueueStatus(h, &rx);
    EXPECT_EQ(rx, 0u);

    // After the close the device no longer calls the old notification.
    EXPECT_EQ(FT_Close(h), FT_OK);
    first->InjectToHost(kLoopback);
    EXPECT_EQ(notified, 2);
}

// FailWrites and FailReads with a count of 1 make exactly the next call fail, and the call after
// it succeeds. The second read returns only three bytes, so the failed write delivered nothing.
// LimitWrites caps the bytes accepted by a write: here 2 of 3.
TEST_F(TwoAdapters, InjectedReadAndWriteErrorsAndShortWrites) {
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    uint32_t n = 0;
    uint8_t buffer[8];
    backend->FailWrites(*first, 1);
    backend->FailReads(*first, 1);
    EXPECT_EQ(FT_Write(h, kLoopback, 3, &n), FT_IO_ERROR);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(FT_Write(h, kLoopback, 3, &n), FT_OK);
    EXPECT_EQ(FT_Read(h, buffer, 8, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_Read(h, buffer, 8, &n), FT_OK);
    EXPECT_EQ(n, 3u);
    backend->LimitWrites(*first, 2);
    EXPECT_EQ(FT_Write(h, kLoopback, 3, &n), FT_OK);
    EXPECT_EQ(n, 2u);
    FT_Close(h);
}

// Unplugging removes the device from enumeration and makes its open handle fail with FT_IO_ERROR.
// Replugging the same adapter object makes it openable again, but the old handle stays dead.
TEST_F(TwoAdapters, UnplugKillsOpenHandlesAndReplugStartsAfresh) {
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_OpenEx("FT111", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
    uint32_t n = 0;
    backend->Unplug(*first);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(FT_Write(h, kLoopback, 3, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_GetStatus(h, &n, nullptr, nullptr), FT_IO_ERROR);
    FT_HANDLE again = nullptr;
    EXPECT_EQ(FT_OpenEx("FT111", FT_OPEN_BY_SERIAL_NUMBER, &again), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(0, &again), FT_OK);  // index 0 is now the other adapter
    EXPECT_EQ(SerialOf(again), "FT222");
    FT_Close(again);

    // Plugs the same adapter object back in.
    backend->Plug(first);
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(FT_Write(h, kLoopback, 3, &n), FT_IO_ERROR);  // the old handle stays dead
    ASSERT_EQ(FT_OpenEx("FT111", FT_OPEN_BY_SERIAL_NUMBER, &again), FT_OK);
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(FT_Write(again, kLoopback, 3, &n), FT_OK);  // closing the dead handle left it alone
    EXPECT_EQ(FT_Close(again), FT_OK);
}

// Cycling the port kills the handle and takes the device off the list. It is then re-enumerated
// after a delay, so the test polls the count every 5 ms for up to 5 s.
TEST_F(TwoAdapters, CyclePortReEnumeratesAfterADelay) {
    FT_HANDLE h = nullptr;
    ASSERT_EQ(FT_Open(1, &h), FT_OK);
    uint32_t n = 0;
    const uint8_t runningMode[] = {0x0F, 0x03, 0x00};
    FT_Write(h, runningMode, 3, &n);
    // Confirms that the write above changed the link mode, so the later check for 0 shows a real
    // reset.
    ASSERT_EQ(second->LinkMode(), 2);
    ASSERT_EQ(FT_CyclePort(h), FT_OK);
    EXPECT_EQ(FT_Write(h, kLoopback, 3, &n), FT_IO_ERROR);
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_EQ(Count(), 1u);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (Count() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Count(), 2u);
    ASSERT_EQ(FT_OpenEx("FENTRA", FT_OPEN_BY_DESCRIPTION, &h), FT_OK);
    EXPECT_EQ(second->LinkMode(), 0);  // it came back from power-up
    FT_Close(h);
}

// StatusName returns nullptr for FT_OK and for values past the known statuses, such as 19.
TEST(D2xxStatus, NamesOfTheStatusValues) {
    EXPECT_EQ(StatusName(FT_OK), nullptr);
    EXPECT_STREQ(StatusName(FT_INVALID_HANDLE), "FT_INVALID_HANDLE");
    EXPECT_STREQ(StatusName(FT_IO_ERROR), "FT_IO_ERROR");
    EXPECT_STREQ(StatusName(FT_EEPROM_NOT_PROGRAMMED), "FT_EEPROM_NOT_PROGRAMMED");
    EXPECT_STREQ(StatusName(FT_OTHER_ERROR), "FT_OTHER_ERROR");
    EXPECT_EQ(StatusName(19), nullptr);
}

TEST(SimD2xxOnABus, FrameWrittenToOneHandleIsReadFromTheOther) {
    auto backend = std::make_shared<SimD2xxBackend>();
    ScopedD2xxBackend installed{backend};
    auto tx = std::make_shared<SimFentraAdapter>(SimFentraConfig{.serial = "TX"});
    auto rx = std::make_shared<SimFentraAdapter>(SimFentraConfig{.serial = "RX"});
    // The notification can run on the bus thread, so the flag below is guarded by a mutex and a
    // condition variable.
    VirtualCanBus bus;  // wall clock: the bus thread delivers while this thread waits
    tx->AttachTo(bus);
    rx->AttachTo(bus);
    backend->Plug(tx);
    backend->Plug(rx);
    FT_HANDLE htx = nullptr, hrx = nullptr;
    ASSERT_EQ(FT_OpenEx("TX", FT_OPEN_BY_SERIAL_NUMBER, &htx), FT_OK);
    ASSERT_EQ(FT_OpenEx("RX", FT_OPEN_BY_SERIAL_NUMBER, &hrx), FT_OK);
    std::mutex mutex;
    std::condition_variable arrived;
    bool signalled = false;
    FT_SetEventNotification(hrx, FT_EVENT_RXCHAR, [&] {
        std::lock_guard lock(mutex);
        signalled = true;
        arrived.notify_all();
    });
    // Both at 125 kbit/s, operating, running link mode; the receiver's replies are read away.
    const uint8_t setup[] = {0x0F, 0x12, 0x02, 0x06, 0x03, 0x0F, 0x12, 0x02, 0x07,
                             0x1C, 0x0F, 0x12, 0x02, 0x00, 0x20, 0x0F, 0x03, 0x00};
    uint32_t n = 0;
    uint8_t buffer[64];
    // Both handles get the same setup. Each read drains that adapter's replies, so the later read
    // on hrx sees only the frame.
    for (FT_HANDLE h : {htx, hrx}) {
        ASSERT_EQ(FT_Write(h, setup, sizeof setup, &n), FT_OK);
        FT_Read(h, buffer, sizeof buffer, &n);
        EXPECT_EQ(n, 12u);  // three register-write replies
    }
    {
        // The setup replies have already set the flag, so it is cleared before the frame is
        // written.
        std::lock_guard lock(mutex);
        signalled = false;
    }
    const uint8_t frame[] = {0x0F, 0x40, 0x05, 0x02, 0x24, 0x60, 0xAA, 0xBB};
    ASSERT_EQ(FT_Write(htx, frame, sizeof frame, &n), FT_OK);
    {
        std::unique_lock lock(mutex);
        // The predicate form of wait_for handles both spurious wakeups and a notification that
        // came before the wait began.
        ASSERT_TRUE(arrived.wait_for(lock, 5s, [&] { return signalled; }));
    }
    ASSERT_EQ(FT_Read(hrx, buffer, sizeof buffer, &n), FT_OK);
    // Ten bytes arrive, but only the first eight are compared.
    ASSERT_EQ(n, 10u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8),
              (std::vector<uint8_t>{0x0F, 0x3F, 0x07, 0x02, 0x24, 0x60, 0xAA, 0xBB}));
    FT_Close(htx);
    FT_Close(hrx);
    tx->DetachFromBus();  // the backend keeps the adapters beyond the bus
    rx->DetachFromBus();
}
