// The libusb stand-in's packet format, and the D2XX layer's libftdi1 backend finding, opening
// and moving bytes through Debian's libftdi1 onto a device on the stand-in bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "StandinUsbBus.h"
#include "nuvarolink/D2xx.h"
#include "nuvarosim/SimD2xxBackend.h"

namespace standin_test {
namespace {

using namespace std::chrono_literals;
namespace d2xx = nuvaro::d2xx;

// Each case fills the payload with 0, 1, 2, ... so the expected bytes show where every packet's
// two status bytes (0x01, 0x60) land. With packets of 4, only two payload bytes fit per packet: 5
// bytes take three packets (2+2+1) and 11 bytes out, while 4 bytes end after two packets with no
// empty packet after them.
TEST(UsbStandinPackets, StatusBytesLeadEveryPacket) {
    struct Case {
        size_t payload;
        size_t packet;
        std::vector<uint8_t> expected;
    };
    // clang-format off
    const Case cases[] = {
        {0, 64, {0x01, 0x60}},
        {3, 64, {0x01, 0x60, 0, 1, 2}},
        {5, 4,  {0x01, 0x60, 0, 1, 0x01, 0x60, 2, 3, 0x01, 0x60, 4}},
        {4, 4,  {0x01, 0x60, 0, 1, 0x01, 0x60, 2, 3}},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<uint8_t> payload(c.payload);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> out(64);
        const size_t n = usb_standin::PackForHost(payload.data(), payload.size(), c.packet, out.data());
        out.resize(n);
        // The message names the failing case by its payload size and packet size.
        EXPECT_EQ(out, c.expected) << c.payload << " bytes in packets of " << c.packet;
    }
    // Two status bytes come off each full packet, and a trailing partial packet counts only beyond
    // its own two. 4096 is 64 full packets of 62 payload bytes each. 66 is one full packet plus 2
    // bytes that hold only status. 67 leaves one payload byte in the partial packet, and 2 holds
    // none.
    EXPECT_EQ(usb_standin::PayloadCapacity(4096, 64), 64u * 62u);
    EXPECT_EQ(usb_standin::PayloadCapacity(66, 64), 62u);
    EXPECT_EQ(usb_standin::PayloadCapacity(67, 64), 63u);
    EXPECT_EQ(usb_standin::PayloadCapacity(2, 64), 0u);
}

// Echoes what the host writes, so bytes go both ways.
class EchoDevice final : public nuvarosim::SimFtdiDevice {
public:
    explicit EchoDevice(std::string serial) : serial_(std::move(serial)) {}
    std::string Serial() const override { return serial_; }
    std::string Description() const override { return "Echo"; }
    // The written bytes become readable by the host. The callback is copied under the lock and
    // called after the lock is released, so a callback that reads back through HostRead or
    // HostPending does not block on this non-recursive mutex.
    void HostWrite(std::span<const uint8_t> bytes) override {
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex_);
            toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
            notify = notify_;
        }
        if (notify) notify();
    }
    // Hands out at most `max` of the oldest bytes and drops only those, so a partial read leaves
    // the rest queued in order.
    size_t HostRead(uint8_t* out, size_t max) override {
        std::lock_guard lock(mutex_);
        const size_t n = std::min(max, toHost_.size());
        std::copy_n(toHost_.begin(), n, out);
        // The cast gives the signed difference type that deque iterator arithmetic takes.
        toHost_.erase(toHost_.begin(), toHost_.begin() + static_cast<long>(n));
        return n;
    }
    size_t HostPending() const override {
        std::lock_guard lock(mutex_);
        return toHost_.size();
    }
    void PurgeToHost() override {
        std::lock_guard lock(mutex_);
        toHost_.clear();
    }
    void SetHostNotify(std::function<void()> notify) override {
        std::lock_guard lock(mutex_);
        notify_ = std::move(notify);
    }
    // Powering up discards anything the host has not read yet.
    void PowerUp() override { PurgeToHost(); }

private:
    const std::string serial_;
    // Mutable so the const HostPending can still lock it.
    mutable std::mutex mutex_;
    std::deque<uint8_t> toHost_;
    // Empty until SetHostNotify is called; HostWrite then skips the call.
    std::function<void()> notify_;
};

// Reads until `count` bytes arrived or a generous limit passed.
std::vector<uint8_t> ReadAll(d2xx::FT_HANDLE handle, size_t count) {
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Polls the queue status without sleeping. When the deadline passes it returns what it has, so
    // the caller's comparison fails instead of the test hanging.
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        uint32_t rx = 0;
        d2xx::FT_GetQueueStatus(handle, &rx);
        // Nothing queued yet, so poll again.
        if (rx == 0) continue;
        std::vector<uint8_t> chunk(rx);
        uint32_t n = 0;
        EXPECT_EQ(d2xx::FT_Read(handle, chunk.data(), rx, &n), d2xx::FT_OK);
        // Appends only the `n` bytes FT_Read reports, which may be fewer than the chunk holds.
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    return got;
}

// Two echo devices on one bus: enumeration, opening by serial, device info, control requests, a
// round trip of data, and a transfer after unplugging.
TEST(LibFtdiBackendOnStandin, FindsOpensAndMovesBytesThroughLibFtdi) {
    nuvarosim::ScopedD2xxBackend system(nullptr);  // the backend a program gets: libftdi1
    StandinUsbBus bus;
    auto first = std::make_shared<EchoDevice>("ECHO0001");
    auto second = std::make_shared<EchoDevice>("ECHO0002");
    bus.Plug(first);
    // The id that Plug returns is what the usb_standin calls below take.
    const int secondId = bus.Plug(second);

    uint32_t count = 0;
    ASSERT_EQ(d2xx::FT_CreateDeviceInfoList(&count), d2xx::FT_OK);
    // Both plugged devices are enumerated.
    EXPECT_EQ(count, 2u);
    d2xx::FT_HANDLE handle = nullptr;
    // No plugged device has this serial.
    EXPECT_EQ(d2xx::FT_OpenEx("NOSUCH", d2xx::FT_OPEN_BY_SERIAL_NUMBER, &handle), d2xx::FT_DEVICE_NOT_FOUND);
    ASSERT_EQ(d2xx::FT_OpenEx("ECHO0002", d2xx::FT_OPEN_BY_SERIAL_NUMBER, &handle), d2xx::FT_OK);
    // Exactly one handle is open, so any handle used while enumerating has been closed again.
    EXPECT_EQ(usb_standin::OpenHandles(secondId), 1) << "the strings were read on a handle closed again";
    uint32_t type = 0, id = 0;
    char serial[16] = "", description[64] = "";
    ASSERT_EQ(d2xx::FT_GetDeviceInfo(handle, &type, &id, serial, description), d2xx::FT_OK);
    EXPECT_EQ(type, 5u) << "FT232R, from the device release 0x0600";
    EXPECT_EQ(id, 0x04036001u);
    EXPECT_STREQ(serial, "ECHO0002");
    EXPECT_STREQ(description, "Echo");

    // Cleared so the list holds only the requests made by the three calls below.
    usb_standin::ClearRequests(secondId);
    EXPECT_EQ(d2xx::FT_SetLatencyTimer(handle, 2), d2xx::FT_OK);
    EXPECT_EQ(d2xx::FT_Purge(handle, d2xx::FT_PURGE_RX | d2xx::FT_PURGE_TX), d2xx::FT_OK);
    EXPECT_EQ(d2xx::FT_ResetPort(handle), d2xx::FT_OK);
    const auto requests = usb_standin::Requests(secondId);
    // Each request is recorded as type, request, value and index in hex: 40 is a vendor request to
    // the device, 09 sets the latency, and value 0002 is the 2 ms just set. FT_ResetPort shows up
    // as "reset".
    for (const char* r : {"40 09 0002 0001", "reset"})
        EXPECT_NE(std::find(requests.begin(), requests.end(), r), requests.end()) << r;
    // Both purges reach the chip, each as its own reset request.
    EXPECT_NE(std::find(requests.begin(), requests.end(), "40 00 0001 0001"), requests.end());
    // Value 0001 purges the chip's buffer from the host, and 0002 its buffer to the host.
    EXPECT_NE(std::find(requests.begin(), requests.end(), "40 00 0002 0001"), requests.end());

    // More than one packet's worth, so the status bytes of every packet must be taken out.
    std::vector<uint8_t> sent(1000);
    // `i * 7` wraps modulo 256, so the values differ from packet to packet and any status byte
    // left in the data breaks the comparison.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7);
    uint32_t written = 0;
    ASSERT_EQ(d2xx::FT_Write(handle, sent.data(), static_cast<uint32_t>(sent.size()), &written), d2xx::FT_OK);
    EXPECT_EQ(written, sent.size());
    // 1000 bytes span many 62-byte packet payloads on the way back.
    EXPECT_EQ(ReadAll(handle, sent.size()), sent);

    EXPECT_EQ(d2xx::FT_Close(handle), d2xx::FT_OK);
    // Closing gave the one handle back.
    EXPECT_EQ(usb_standin::OpenHandles(secondId), 0);

    // Unplugged while open: the next transfer fails.
    ASSERT_EQ(d2xx::FT_Open(0, &handle), d2xx::FT_OK);
    // The handle from index 0 is expected to be on `first`, since writing to it fails once `first`
    // is unplugged.
    bus.Unplug(*first);
    uint8_t byte = 1;
    // A transfer on a device that is gone fails with FT_IO_ERROR.
    EXPECT_EQ(d2xx::FT_Write(handle, &byte, 1, &written), d2xx::FT_IO_ERROR);
    // Closing still succeeds on a handle whose device is gone.
    EXPECT_EQ(d2xx::FT_Close(handle), d2xx::FT_OK);
    ASSERT_EQ(d2xx::FT_CreateDeviceInfoList(&count), d2xx::FT_OK);
    // Only `second` is left to enumerate.
    EXPECT_EQ(count, 1u);
}

// libftdi1 reads only on demand; the backend's reader makes bytes arrive as D2XX does: the
// notification fires without anyone asking for the queue status, and a failed read reaches
// the caller once, through the status, without losing the bytes around it.
TEST(LibFtdiBackendOnStandin, ArrivalsAreSignalledAndReadFailuresReported) {
    nuvarosim::ScopedD2xxBackend system(nullptr);
    StandinUsbBus bus;
    auto echo = std::make_shared<EchoDevice>("ECHO0003");
    const int id = bus.Plug(echo);
    d2xx::FT_HANDLE handle = nullptr;
    ASSERT_EQ(d2xx::FT_OpenEx("ECHO0003", d2xx::FT_OPEN_BY_SERIAL_NUMBER, &handle), d2xx::FT_OK);
    ASSERT_EQ(d2xx::FT_SetLatencyTimer(handle, 2), d2xx::FT_OK);
    std::mutex mutex;
    std::condition_variable signalled;
    unsigned notifications = 0;
    // The callback counts notifications under the mutex and wakes any waiter.
    ASSERT_EQ(d2xx::FT_SetEventNotification(handle, d2xx::FT_EVENT_RXCHAR,
                                            [&] {
                                                std::lock_guard lock(mutex);
                                                ++notifications;
                                                signalled.notify_all();
                                            }),
              d2xx::FT_OK);
    // True once more than `after` notifications have been counted; false if 10 s pass first.
    const auto waitNotified = [&](unsigned after) {
        std::unique_lock lock(mutex);
        return signalled.wait_for(lock, 10s, [&] { return notifications > after; });
    };

    std::vector<uint8_t> sent(100);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i);
    uint32_t written = 0;
    ASSERT_EQ(d2xx::FT_Write(handle, sent.data(), 50, &written), d2xx::FT_OK);
    // The notification must come without anyone polling the queue status.
    ASSERT_TRUE(waitNotified(0)) << "bytes arrived without a notification";
    std::vector<uint8_t> got = ReadAll(handle, 50);

    // A stalled read: reported once, then the reader goes on.
    usb_standin::FailIn(id, usb_standin::Fault::kStall, 1);
    // Taken now, so the wait below looks only for a notification that comes after the fault.
    const unsigned before = notifications;
    ASSERT_TRUE(waitNotified(before)) << "a failed read is signalled too";
    uint32_t rx = 0;
    EXPECT_EQ(d2xx::FT_GetQueueStatus(handle, &rx), d2xx::FT_IO_ERROR);
    EXPECT_EQ(d2xx::FT_GetQueueStatus(handle, &rx), d2xx::FT_OK) << "reported once";
    // Sending the second half after the fault and comparing all 100 bytes shows nothing was lost
    // around the failed read.
    ASSERT_EQ(d2xx::FT_Write(handle, sent.data() + 50, 50, &written), d2xx::FT_OK);
    const std::vector<uint8_t> rest = ReadAll(handle, 50);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, sent);

    // Unread bytes and a reader waiting on the chip do not hold up the close.
    ASSERT_EQ(d2xx::FT_Write(handle, sent.data(), 10, &written), d2xx::FT_OK);
    // Close must return even with ten echoed bytes still unread.
    EXPECT_EQ(d2xx::FT_Close(handle), d2xx::FT_OK);
    EXPECT_EQ(usb_standin::OpenHandles(id), 0);
}

}  // namespace
}  // namespace standin_test
