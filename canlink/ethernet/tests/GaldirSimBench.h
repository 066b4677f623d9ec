// Test bench for the GALDIR driver: a real-time virtual CAN bus, simulated GALDIR adapters on
// 127.0.0.1, a plain bus node to talk to, and a log of what the driver reports.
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
#include "nuvarolink/Galdir.h"
#include "nuvarosim/SimGaldirAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

namespace galdir_test {

using namespace std::chrono_literals;
using Sim = nuvarosim::SimGaldirAdapter;
using SimStats = nuvarosim::SimGaldirAdapter::Stats;

// Everything the driver reported, process-wide (a LogCallback has no context argument).
class Log {
public:
    static void Callback(int32_t code, const char* text) {
        std::lock_guard lock(Get().mutex_);
        Get().entries_.emplace_back(code, text);
        Get().cv_.notify_all();
    }
    static Log& Get() {
        static Log log;
        return log;
    }
    size_t Count(const std::string& text) {
        std::lock_guard lock(mutex_);
        return CountLocked(text);
    }
    size_t CountStartingWith(const std::string& head) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : entries_) n += e.second.rfind(head, 0) == 0 ? 1 : 0;
        return n;
    }
    bool WaitFor(const std::string& text, size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return CountLocked(text) >= n; });
    }
    bool AllCodesZero() {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e.first != 0) return false;
        return true;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    size_t CountLocked(const std::string& text) {
        size_t n = 0;
        for (const auto& e : entries_) n += e.second == text ? 1 : 0;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<int, std::string>> entries_;
};

inline const std::string kLost = "Check counter > 10, connection lost.";
inline const std::string kInconsistent = "Inconsistent GALDIR TCP data !";

// A CAN node on the bus that records what it receives and can transmit; GALDIR frames also
// cross TCP and the adapter's service loop, so it waits longer by default.
struct Peer : nuvarolink::test_support::RecordingNode {
    Peer(nuvarosim::VirtualCanBus& bus, uint32_t kbit) : RecordingNode(bus, kbit, std::chrono::seconds(10)) {}
    ~Peer() override { Leave(); }
};

using nuvarolink::test_support::Extended;
using nuvarolink::test_support::Standard;

// Frame i of a numbered run: the number in the identifier and the first two data bytes.
inline CANMsg Numbered(uint32_t i) {
    return i % 3 == 2 ? Extended(0x100000 + i, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0xEE})
                      : Standard(static_cast<uint16_t>(0x100 + i % 0x600),
                                 {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
}
inline uint32_t NumberOf(const CANMsg& m) { return uint32_t{m.Data[0]} | (uint32_t{m.Data[1]} << 8); }

// Takes frames from the actual adapter until n arrived or the limit passed.
inline std::vector<CANMsg> Receive(size_t n, std::chrono::milliseconds limit = 10s) {
    return nuvarolink::test_support::ReceiveFrames(n, limit, GALDIR_GetCANMessage, GALDIR_WaitForRxMessage);
}

// One bus; adapters and records made on demand and cleaned up at the end.
class GaldirBench : public ::testing::Test {
protected:
    GaldirBench() { Log::Get().Clear(); }
    ~GaldirBench() override {
        GALDIR_DisableBootmode();
        for (GaldirAdapter* r : records_) GALDIR_DestroyAdapter(r);
        GALDIR_SelectActualAdapter(nullptr);
    }

    Sim& AddSim(nuvarosim::SimGaldirConfig config = {}) {
        sims_.push_back(std::make_unique<Sim>(bus_, config));
        return *sims_.back();
    }

    // Prepares a record for the simulated adapter and makes it the actual adapter.
    GaldirAdapter* Select(const Sim& sim) {
        GaldirAdapter* r = GALDIR_PrepareAdapter(Sim::kAddress.data(), sim.Port());
        records_.push_back(r);
        GALDIR_SelectActualAdapter(r);
        return r;
    }

    bool Open(const Sim& sim, int32_t rate = CAN_SPEED_500) {
        return GALDIR_Open(rate, &Log::Callback, Sim::kAddress.data(), sim.Port());
    }

    // The set-up exchange of the n-th connection procedure is through and a status report on
    // it was acknowledged.
    static bool Connected(const Sim& sim, uint32_t n = 1, std::chrono::milliseconds limit = 10s) {
        const uint32_t acked = sim.GetStats().acknowledged;
        return sim.WaitUntil(
            [&](const SimStats& s) { return s.setupSteps >= 2 * n && s.acknowledged > acked; }, limit);
    }

    nuvarosim::VirtualCanBus bus_;
    std::vector<std::unique_ptr<Sim>> sims_;
    std::vector<GaldirAdapter*> records_;
};

}  // namespace galdir_test
