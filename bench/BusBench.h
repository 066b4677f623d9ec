// What the adapter-family benchmarks (FENTRA, GALDIR, LORNEX) share: a plain node on the virtual
// bus that notes the host time each frame reached it, the numbered frame they send, and the
// counters they report against what the bus can carry.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "nuvarolink/CANMsg.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvo_bench {

using BusClock = std::chrono::steady_clock;

class BusPeer : public nuvarosim::CanBusNode {
public:
    struct Arrival {
        CANMsg frame;
        BusClock::time_point at;
    };

    BusPeer(nuvarosim::VirtualCanBus& bus, uint32_t kbit) : bus_(bus) {
        id_ = bus_.Attach(*this, nuvarosim::BitTimeNs(kbit));
    }
    ~BusPeer() override { bus_.Detach(id_); }
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    void OnFrame(const CANMsg& frame, nuvarosim::SimTime) override {
        std::lock_guard lock(mutex_);
        arrivals_.push_back({frame, BusClock::now()});
        cv_.notify_all();
    }
    void Send(const CANMsg& m) { bus_.Transmit(id_, m); }
    // Frames this node has queued that the bus has not sent yet.
    size_t Pending() const { return bus_.PendingTransmits(id_); }
    bool WaitFor(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return arrivals_.size() >= n; });
    }
    std::vector<Arrival> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(arrivals_, {});
    }

private:
    nuvarosim::VirtualCanBus& bus_;
    nuvarosim::VirtualCanBus::NodeId id_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Arrival> arrivals_;
};

// Standard identifier 0x123, 8 bytes: the number in bytes 0-3 (low byte first), then 0x55.
inline CANMsg NumberedFrame(uint32_t seq) {
    CANMsg m{};
    m.Id11 = 0x123;
    m.DLC = 8;
    for (int i = 0; i < 4; ++i) m.Data[i] = static_cast<uint8_t>(seq >> (8 * i));
    for (int i = 4; i < 8; ++i) m.Data[i] = 0x55;
    return m;
}

inline uint32_t FrameNumber(const CANMsg& m) {
    return static_cast<uint32_t>(m.Data[0] | m.Data[1] << 8 | m.Data[2] << 16 | m.Data[3] << 24);
}

// Microseconds a numbered frame occupies the bus at the given rate.
inline double FrameOnWireUs(uint32_t kbit) {
    return nuvarosim::CanFrameBits(NumberedFrame(0)) * double(nuvarosim::BitTimeNs(kbit)) / 1000.0;
}

// What the bus could carry: numbered frames per second at the given rate.
inline double BusCapacity(uint32_t kbit) {
    return 1e9 / (nuvarosim::CanFrameBits(NumberedFrame(0)) * double(nuvarosim::BitTimeNs(kbit)));
}

// Frames per second, against the bus capacity, and how many were lost or came out of order.
inline void CountFrames(benchmark::State& state, size_t frames, double seconds, uint32_t lost,
                        uint32_t reordered, uint32_t kbit) {
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["bus_capacity_per_s"] = BusCapacity(kbit);
    state.counters["of_capacity_pct"] = 100.0 * frames / seconds / BusCapacity(kbit);
    state.counters["lost"] = lost;
    state.counters["reordered"] = reordered;
}

// Median and 99th percentile of latencies in microseconds; the frame's own time on the wire is
// part of every latency, so it is reported beside them.
inline void LatencyPercentiles(benchmark::State& state, std::vector<double> us, uint32_t kbit) {
    std::sort(us.begin(), us.end());
    if (us.empty()) return;
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["frame_on_wire_us"] = FrameOnWireUs(kbit);
}

}  // namespace nuvo_bench
