// Test rig for the LORNEX driver: a simulated adapter behind the port layer's simulator
// backend, on a real-time virtual CAN bus, with FENTRA adapters as the other nodes, and a
// capture of the driver's log reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nuvarolink/DefaultTiming.h"
#include "nuvarolink/Lornex.h"
#include "usb/UsbLinkPacket.h"
#include "usb/UsbLinkParser.h"
#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/SimMcp251x.h"
#include "nuvarosim/SimPortIoBackend.h"
#include "nuvarosim/VirtualCanBus.h"
#include "nuvo_test_support/Eventually.h"

namespace lornex_test {

using namespace std::chrono_literals;
using nuvaro::usblink::LinkFrame;

inline constexpr uint16_t kPort = 0x378;

using nuvo::test_support::Eventually;

// The log reports of the driver, process-wide as its callback is.
struct LogCapture {
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<int32_t, std::string>>& Entries() {
        static std::vector<std::pair<int32_t, std::string>> e;
        return e;
    }
    static void Callback(int32_t code, const char* text) {
        std::lock_guard lock(Mutex());
        Entries().emplace_back(code, text);
    }
    static std::vector<std::pair<int32_t, std::string>> Take() {
        std::lock_guard lock(Mutex());
        return std::exchange(Entries(), {});
    }
    static bool Has(int32_t code) {
        std::lock_guard lock(Mutex());
        return std::any_of(Entries().begin(), Entries().end(),
                           [&](const auto& e) { return e.first == code; });
    }
};

// A FENTRA adapter driven at the byte level of its USB link.
class FentraNode {
public:
    FentraNode(nuvarosim::VirtualCanBus& bus, uint32_t kbit, uint8_t sjaMode = 0x00) {
        adapter_.AttachTo(bus);
        SetRate(kbit, sjaMode);
    }

    void SetRate(uint32_t kbit, uint8_t sjaMode = 0x00) {
        static const uint32_t kRates[kFentraTimingEntries] = {10,  20,  33,  50,  62,  83,
                                                              100, 125, 250, 500, 800, 1000};
        const auto* it = std::find(std::begin(kRates), std::end(kRates), kbit);
        const auto& t = FENTRA_default_timing[it - std::begin(kRates)];
        // Reset mode, timing, operating mode, running link mode.
        Write({0x0F, 0x12, 0x02, 0x00, 0x21, 0x0F, 0x12, 0x02, 0x06, t[0],
               0x0F, 0x12, 0x02, 0x07, t[1], 0x0F, 0x12, 0x02, 0x00, static_cast<uint8_t>(sjaMode | 0x20),
               0x0F, 0x03, 0x00});
        Received();
    }

    void Send(const LinkFrame& frame) {
        nuvaro::usblink::PacketBuffer packet;
        const size_t n = nuvaro::usblink::BuildFramePacket(packet, 0x40, frame);
        adapter_.HostWrite(std::span<const uint8_t>(packet.bytes.data(), n));
    }

    // Frames received since the last call.
    std::vector<LinkFrame> Received() {
        std::vector<uint8_t> bytes(adapter_.HostPending());
        bytes.resize(adapter_.HostRead(bytes.data(), bytes.size()));
        nuvaro::usblink::ParseStream(parser_, bytes, [&](const nuvaro::usblink::PacketBuffer& p) {
            if (p.Type() == 0x3F || p.Type() == 0x41)
                frames_.push_back(nuvaro::usblink::DecodeFrameBody(p.bytes.data() + 3));
        });
        return std::exchange(frames_, {});
    }

    // Collects frames until `count` have arrived or the time is up.
    std::vector<LinkFrame> Collect(size_t count, std::chrono::milliseconds limit = 5000ms) {
        std::vector<LinkFrame> all;
        Eventually(
            [&] {
                auto more = Received();
                all.insert(all.end(), more.begin(), more.end());
                return all.size() >= count;
            },
            limit);
        return all;
    }

    nuvarosim::SimFentraAdapter& Adapter() { return adapter_; }

private:
    void Write(std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> v(bytes);
        adapter_.HostWrite(v);
    }

    nuvarosim::SimFentraAdapter adapter_;
    nuvaro::usblink::UsbLinkParser parser_;
    std::vector<LinkFrame> frames_;
};

inline LinkFrame Standard(uint32_t id, std::vector<uint8_t> data, bool remote = false) {
    LinkFrame f;
    f.id11 = id;
    f.remote = remote;
    f.dlc = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.data.begin());
    return f;
}

inline LinkFrame Extended(uint32_t id29, std::vector<uint8_t> data, bool remote = false) {
    LinkFrame f = Standard(0, std::move(data), remote);
    f.extended = true;
    f.id11 = id29 >> 18;
    f.id18 = id29 & 0x3FFFF;
    return f;
}

// A numbered frame: standard identifier 0x100, the number in two data bytes.
inline CANMsg Numbered(uint32_t seq) {
    CANMsg m{};
    m.Id11 = 0x100;
    m.DLC = 2;
    m.Data[0] = static_cast<uint8_t>(seq);
    m.Data[1] = static_cast<uint8_t>(seq >> 8);
    return m;
}

inline uint32_t NumberOf(const CANMsg& m) { return m.Data[0] | (m.Data[1] << 8); }

// Hands numbered frame i straight to the controller once the port has seen at[i] accesses since
// Arm: frames reach the controller at exact points of the driver's SPI sequence, whatever the
// machine's load.
class Arrivals {
public:
    explicit Arrivals(std::vector<uint64_t> at) : at_(std::move(at)) {}
    ~Arrivals() {
        if (port_ != nullptr) port_->SetAccessHook(nullptr);  // no call into a destroyed object
    }
    Arrivals(const Arrivals&) = delete;
    Arrivals& operator=(const Arrivals&) = delete;

    void Arm(nuvarosim::SimPortIoBackend& port, nuvarosim::SimMcp251x& chip) {
        port_ = &port;
        chip_ = &chip;
        // Armed under the SPI lock, so counting starts with the first access of a pass.
        LORNEX_EnterCriticalSectionSPI();
        port.SetAccessHook([this](uint64_t access) {
            const size_t i = next_.load();
            if (i < at_.size() && access >= at_[i]) {
                chip_->OnFrame(Numbered(static_cast<uint32_t>(i)), {});
                next_.store(i + 1);
            }
        });
        LORNEX_LeaveCriticalSectionSPI();
    }

    // Every frame handed over and taken out of the controller by the driver, and any overflow
    // seen (and so reported) by it.
    bool WaitUntilTaken(std::chrono::milliseconds limit = 20000ms) {
        constexpr uint8_t kRegCanIntF = 0x2C, kReceiveFlags = 0x03;
        constexpr uint8_t kRegEflg = 0x2D, kOverflowFlags = 0xC0;
        const bool taken = Eventually(
            [&] {
                return next_.load() == at_.size() && (chip_->Register(kRegCanIntF) & kReceiveFlags) == 0 &&
                       (chip_->Register(kRegEflg) & kOverflowFlags) == 0;
            },
            limit);
        // The last frame read leaves the controller before it enters the queue, within the same
        // pass: waiting for the SPI lock waits for the end of that pass.
        LORNEX_EnterCriticalSectionSPI();
        LORNEX_LeaveCriticalSectionSPI();
        return taken;
    }

private:
    std::vector<uint64_t> at_;
    std::atomic<size_t> next_{0};
    nuvarosim::SimPortIoBackend* port_ = nullptr;
    nuvarosim::SimMcp251x* chip_ = nullptr;
};

// The simulated adapter on the simulated port, on a bus; the driver is closed again at the end.
class Rig : public ::testing::Test {
protected:
    Rig() : scoped_(port_) {
        chip_->AttachTo(bus_);
        port_->Connect(chip_);
        LogCapture::Take();
    }
    ~Rig() override { LORNEX_Close(); }

    bool Open(CAN_SPEED speed, uint32_t variant = 0, LornexReceiveCallback receive = nullptr,
              bool oneShot = false, bool passive = false) {
        return LORNEX_Open(kPort, speed, &LogCapture::Callback, receive, variant, oneShot, passive, 2);
    }

    nuvarosim::VirtualCanBus bus_;
    std::shared_ptr<nuvarosim::SimMcp251x> chip_ = std::make_shared<nuvarosim::SimMcp251x>();
    std::shared_ptr<nuvarosim::SimPortIoBackend> port_ = std::make_shared<nuvarosim::SimPortIoBackend>();
    nuvarosim::ScopedPortIoBackend scoped_;
};

}  // namespace lornex_test
