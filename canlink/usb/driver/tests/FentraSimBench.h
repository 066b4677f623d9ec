// Test bench for the FENTRA driver: a real-time virtual CAN bus, simulated FENTRA adapters
// behind the D2XX simulator backend, a plain bus node to talk to, and a log that collects what
// the driver reports through its LogCallback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/testing/Frames.h"
#include "core/testing/RecordingNode.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

namespace fentra_test {

using namespace std::chrono_literals;

// Everything the driver reported, process-wide (a LogCallback has no context argument).
class Log {
public:
    static void Callback(int32_t code, const char* text) {
        std::lock_guard lock(Get().mutex_);
        Get().entries_.emplace_back(code, text);
    }
    static Log& Get() {
        static Log log;
        return log;
    }
    std::vector<std::pair<int, std::string>> Entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    size_t Count(int code, const std::string& text) {
        size_t n = 0;
        for (const auto& e : Entries()) n += (e.first == code && e.second == text) ? 1 : 0;
        return n;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> entries_;
};

// A CAN node on the bus that records what it receives and can transmit.
using Peer = nuvarolink::test_support::RecordingNode;

using nuvarolink::test_support::Extended;
using nuvarolink::test_support::Standard;

// Another node that keeps the bus busy for a share of its time with frames of a higher priority
// (identifier 0x010) than the driver's test frames, as other devices on a vehicle bus do.
class BusLoad : public nuvarosim::CanBusNode {
public:
    BusLoad(nuvarosim::VirtualCanBus& bus, uint32_t kbit, double share) : bus_(bus) {
        frame_ = Standard(0x010, {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5});
        period_ = nuvarosim::SimTime(
            static_cast<int64_t>(nuvarosim::CanFrameBits(frame_) * nuvarosim::BitTimeNs(kbit) / share));
        id_ = bus_.Attach(*this, nuvarosim::BitTimeNs(kbit));
        Next(bus_.Now());
    }
    ~BusLoad() override { bus_.Detach(id_); }
    BusLoad(const BusLoad&) = delete;
    BusLoad& operator=(const BusLoad&) = delete;
    void OnFrame(const CANMsg&, nuvarosim::SimTime) override {}

private:
    void Next(nuvarosim::SimTime at) {
        bus_.ScheduleAt(id_, at, [this, at] {
            if (bus_.PendingTransmits(id_) < 2) bus_.Transmit(id_, frame_);
            Next(at + period_);
        });
    }

    nuvarosim::VirtualCanBus& bus_;
    nuvarosim::VirtualCanBus::NodeId id_ = 0;
    CANMsg frame_{};
    nuvarosim::SimTime period_{};
};

// Polls FENTRA_GetCANMessage on the actual adapter until n frames arrived or the limit passed.
inline std::vector<CANMsg> Receive(size_t n, std::chrono::milliseconds limit = 5s) {
    return nuvarolink::test_support::ReceiveFrames(n, limit, FENTRA_GetCANMessage, FENTRA_WaitForRxMessage);
}

// The adapter is in the running link mode and on the bus.
inline bool Running(const nuvarosim::SimFentraAdapter& sim, std::chrono::milliseconds limit = 2s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (sim.LinkMode() == 2 && sim.BitTimeNs() != 0) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// An adapter on a bus whose clock the test advances. The adapter is closed before the bus and the
// adapter go, with any bytes the test held back let through so that the close can finish.
struct ManualBusAdapter {
    ManualBusAdapter(const std::string& serial, size_t bufferFrames) {
        nuvarosim::SimFentraConfig config;
        config.serial = serial;
        config.transmitBufferFrames = bufferFrames;
        sim = std::make_shared<nuvarosim::SimFentraAdapter>(config);
        sim->AttachTo(bus);
    }
    ~ManualBusAdapter() {
        sim->HoldHostBytes(false);
        FENTRA_Close();
        sim->DetachFromBus();
    }
    ManualBusAdapter(const ManualBusAdapter&) = delete;
    ManualBusAdapter& operator=(const ManualBusAdapter&) = delete;

    nuvarosim::VirtualCanBus bus{nuvarosim::VirtualCanBus::Clock::kManual};
    std::shared_ptr<nuvarosim::SimFentraAdapter> sim;
};

// One bus, one backend, adapters plugged in on demand. Records are destroyed at the end.
class SimBench : public ::testing::Test {
protected:
    SimBench() : backend_(std::make_shared<nuvarosim::SimD2xxBackend>()), scoped_(backend_) {
        Log::Get().Clear();
    }
    ~SimBench() override {
        for (FentraAdapter* r : records_) {
            FENTRA_SelectActualAdapter(r);
            FENTRA_Close();
            FENTRA_SelectActualAdapter(nullptr);
            FENTRA_DestroyAdapter(r);
        }
        for (auto& a : adapters_) a->DetachFromBus();
    }

    std::shared_ptr<nuvarosim::SimFentraAdapter> Plug(const std::string& serial,
                                                      nuvarosim::SimFentraConfig config = {}) {
        config.serial = serial;
        auto a = std::make_shared<nuvarosim::SimFentraAdapter>(config);
        a->AttachTo(bus_);
        backend_->Plug(a);
        adapters_.push_back(a);
        return a;
    }

    // Prepares a record for the serial number and makes it the actual adapter.
    FentraAdapter* Select(const std::string& serial) {
        FentraAdapter* r = FENTRA_PrepareAdapterEx(1, serial.c_str());
        records_.push_back(r);
        FENTRA_SelectActualAdapter(r);
        return r;
    }

    nuvarosim::VirtualCanBus bus_;
    std::shared_ptr<nuvarosim::SimD2xxBackend> backend_;
    nuvarosim::ScopedD2xxBackend scoped_;
    std::vector<std::shared_ptr<nuvarosim::SimFentraAdapter>> adapters_;
    std::vector<FentraAdapter*> records_;
};

}  // namespace fentra_test
