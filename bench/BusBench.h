// What the adapter-family benchmarks (FENTRA, GALDIR, LORNEX) share: a plain node on the virtual
// bus that notes the host time each frame reached it, the numbered frame they send, the counters
// they report against what the bus can carry, and the runs that differ only in the driver's calls.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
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

// A driver's frame calls, so that the runs below serve every adapter family alike.
struct DriverCalls {
    CANMsg (*frame)(uint32_t seq);  // the numbered frame as this family's wire carries it
    bool (*send)(CANMsg msg);
    bool (*get)(CANMsg* msg);
    bool (*wait)(uint32_t timeoutMs);
};

// Reports a run of n numbered frames of which seqs arrived, in arrival order, after seconds, and
// makes that the iteration's time.
inline void ReportRun(benchmark::State& state, const std::vector<uint32_t>& seqs, uint32_t n, double seconds,
                      uint32_t kbit) {
    uint32_t reordered = 0;
    for (size_t i = 1; i < seqs.size(); ++i) reordered += seqs[i] < seqs[i - 1];
    CountFrames(state, seqs.size(), seconds, n - static_cast<uint32_t>(std::min<size_t>(seqs.size(), n)),
                reordered, kbit);
    state.SetIterationTime(seconds);
}

// Hands n numbered frames to the driver, all at once or, with framesPerSecond, at that steady
// rate as a stream does, waits up to limit for the peer to see them and reports the run.
// Returns how many the peer saw.
inline size_t SendRun(benchmark::State& state, BusPeer& peer, const DriverCalls& calls, uint32_t n,
                      std::chrono::milliseconds limit, uint32_t kbit, double framesPerSecond = 0) {
    const auto start = BusClock::now();
    if (framesPerSecond > 0) {
        const std::chrono::duration<double, std::micro> period(1e6 / framesPerSecond);
        for (uint32_t i = 0; i < n; ++i) {
            calls.send(calls.frame(i));
            if (i % 8 == 7)
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<BusClock::duration>(period * (i + 1)));
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) calls.send(calls.frame(i));
    }
    peer.WaitFor(n, limit);
    const double seconds = std::chrono::duration<double>(BusClock::now() - start).count();
    std::vector<uint32_t> seqs;
    for (const auto& a : peer.Take()) seqs.push_back(FrameNumber(a.frame));
    ReportRun(state, seqs, n, seconds, kbit);
    return seqs.size();
}

// The peer sends n numbered frames at once; the driver's queue is read until all are in or 30 s
// have passed.
inline void ReceiveRun(benchmark::State& state, BusPeer& peer, const DriverCalls& calls, uint32_t n,
                       uint32_t kbit) {
    using namespace std::chrono_literals;
    const auto start = BusClock::now();
    for (uint32_t i = 0; i < n; ++i) peer.Send(calls.frame(i));
    std::vector<uint32_t> seqs;
    const auto end = start + 30s;
    while (seqs.size() < n && BusClock::now() < end) {
        CANMsg m{};
        if (calls.get(&m))
            seqs.push_back(FrameNumber(m));
        else
            calls.wait(5);
    }
    ReportRun(state, seqs, n, std::chrono::duration<double>(BusClock::now() - start).count(), kbit);
}

// One frame at a time from the driver's send call until the peer sees it.
inline void SendLatency(benchmark::State& state, BusPeer& peer, const DriverCalls& calls, uint32_t kbit) {
    using namespace std::chrono_literals;
    std::vector<double> us;
    uint32_t seq = 0;
    for (auto _ : state) {
        const auto start = BusClock::now();
        calls.send(calls.frame(seq++));
        if (!peer.WaitFor(1, 2s)) return state.SkipWithError("frame lost");
        const auto got = peer.Take();
        us.push_back(std::chrono::duration<double, std::micro>(got[0].at - start).count());
        std::this_thread::sleep_for(2ms);
    }
    LatencyPercentiles(state, us, kbit);
}

// One frame at a time from the peer until the driver's receive call returns it.
inline void ReceiveLatency(benchmark::State& state, BusPeer& peer, const DriverCalls& calls, uint32_t kbit) {
    using namespace std::chrono_literals;
    std::vector<double> us;
    uint32_t seq = 0;
    const double onWire = FrameOnWireUs(kbit);
    for (auto _ : state) {
        CANMsg m{};
        const auto start = BusClock::now();
        peer.Send(calls.frame(seq++));
        const auto end = start + 2s;
        bool got = false;
        while (!(got = calls.get(&m)) && BusClock::now() < end) calls.wait(5);
        if (!got) return state.SkipWithError("frame lost");
        us.push_back(std::chrono::duration<double, std::micro>(BusClock::now() - start).count());
        std::this_thread::sleep_for(2ms);
    }
    LatencyPercentiles(state, us, kbit);
    state.counters["frame_on_wire_us"] = onWire;
}

// BM_ReceiveThroughput (4000 frames), BM_SendLatency and BM_ReceiveLatency, which are the same for
// every family whose Setup, made with no arguments, opens one adapter (ok) with a peer beside it.
// They are registered by this call, so they take its place in the list of benchmarks.
template <class Setup>
bool RegisterReceiveAndLatency(const DriverCalls& calls, uint32_t kbit) {
    const auto onOpenAdapter = [](auto measure) {
        return [measure](benchmark::State& state) {
            Setup s;
            if (!s.ok) return state.SkipWithError("open failed");
            measure(state, *s.peer);
        };
    };
    benchmark::RegisterBenchmark("BM_ReceiveThroughput",
                                 onOpenAdapter([calls, kbit](benchmark::State& state, BusPeer& peer) {
                                     const auto n = static_cast<uint32_t>(state.range(0));
                                     for (auto _ : state) ReceiveRun(state, peer, calls, n, kbit);
                                 }))
        ->Arg(4000)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SendLatency",
                                 onOpenAdapter([calls, kbit](benchmark::State& state, BusPeer& peer) {
                                     SendLatency(state, peer, calls, kbit);
                                 }))
        ->Iterations(300)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ReceiveLatency",
                                 onOpenAdapter([calls, kbit](benchmark::State& state, BusPeer& peer) {
                                     ReceiveLatency(state, peer, calls, kbit);
                                 }))
        ->Iterations(300)
        ->Unit(benchmark::kMicrosecond);
    return true;
}

// One iteration of an idle adapter: sleeps for idle and reports the whole process's CPU time
// against it. Returns the wall time slept, in seconds.
inline double IdleCpuIteration(benchmark::State& state, std::chrono::milliseconds idle) {
    const double cpu0 = ProcessCpuSeconds();
    const auto start = BusClock::now();
    std::this_thread::sleep_for(idle);
    const double wall = std::chrono::duration<double>(BusClock::now() - start).count();
    state.counters["cpu_pct_of_one_core"] = 100.0 * (ProcessCpuSeconds() - cpu0) / wall;
    state.SetIterationTime(wall);
    return wall;
}

}  // namespace nuvo_bench
