// GALDIR driver against the simulated adapter (a TCP server on 127.0.0.1) on a virtual bus at
// 1 Mbit/s: frames per second with 8 data bytes in each direction (against what the bus can
// carry), lost and reordered frames, bursts through a link with network latency, latency from
// GALDIR_SendCANMessage to the bus and from the bus to GALDIR_GetCANMessage (median, 99th
// percentile), the memory a full transmit queue takes, and CPU use of an idle open adapter.
#include <benchmark/benchmark.h>

#include "BusBench.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "nuvarolink/Galdir.h"
#include "nuvarosim/SimGaldirAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRate = 1000;

using Peer = nuvo_bench::BusPeer;

// One open, connected adapter on a 1 Mbit/s bus with a plain node beside it.
struct Setup {
    nuvarosim::VirtualCanBus bus;
    nuvarosim::SimGaldirAdapter sim{bus};
    GaldirAdapter* record = nullptr;
    std::unique_ptr<Peer> peer;

    explicit Setup(bool open = true) {
        peer = std::make_unique<Peer>(bus, kRate);
        if (!open) {
            ok = true;
            return;
        }
        const auto* address = nuvarosim::SimGaldirAdapter::kAddress.data();
        record = GALDIR_PrepareAdapter(address, sim.Port());
        GALDIR_SelectActualAdapter(record);
        ok = GALDIR_Open(kRate, nullptr, address, sim.Port()) &&
             sim.WaitUntil([](const nuvarosim::SimGaldirAdapter::Stats& st) { return st.setupSteps >= 2; },
                           10s);
        std::this_thread::sleep_for(50ms);
    }
    ~Setup() {
        peer.reset();
        if (record) GALDIR_DestroyAdapter(record);
    }
    bool ok = false;
};

// GALDIR's wire carries the 29-bit field also for standard frames.
CANMsg Frame(uint32_t seq) {
    CANMsg m = nuvo_bench::NumberedFrame(seq);
    m.Id29 = 0x123;
    return m;
}

const nuvo_bench::DriverCalls kCalls{Frame, GALDIR_SendCANMessage, GALDIR_GetCANMessage,
                                     GALDIR_WaitForRxMessage};

void BM_SendThroughput(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) nuvo_bench::SendRun(state, *s.peer, kCalls, n, 30s, kRate);
}
BENCHMARK(BM_SendThroughput)->Arg(4000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A caller that hands over frames at a steady rate (frames per second, second argument), as a
// stream does; 8475/s is all that the bus can carry.
void BM_SendPaced(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state)
        nuvo_bench::SendRun(state, *s.peer, kCalls, n, 30s, kRate, static_cast<double>(state.range(1)));
}
BENCHMARK(BM_SendPaced)
    ->Args({4000, 8000})
    ->Args({4000, 8475})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A burst of n frames handed over at once (first argument) through a link whose latency in
// each direction is the second argument (µs). A refused send is tried again after 200 µs, as a
// caller of a bounded queue does; refused counts those refusals.
void BM_SendBurst(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    s.sim.SetLinkLatency(std::chrono::microseconds(state.range(1)));
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        const auto start = nuvo_bench::BusClock::now();
        uint64_t refused = 0;
        for (uint32_t i = 0; i < n; ++i) {
            while (!GALDIR_SendCANMessage(Frame(i))) {
                ++refused;
                std::this_thread::sleep_for(200us);
            }
        }
        s.peer->WaitFor(n, 60s);
        const double seconds = std::chrono::duration<double>(nuvo_bench::BusClock::now() - start).count();
        std::vector<uint32_t> seqs;
        for (const auto& a : s.peer->Take()) seqs.push_back(nuvo_bench::FrameNumber(a.frame));
        nuvo_bench::ReportRun(state, seqs, n, seconds, kRate);
        state.counters["refused"] = static_cast<double>(refused);
    }
}
BENCHMARK(BM_SendBurst)
    ->ArgNames({"frames", "latency_us"})
    ->Args({4000, 0})
    ->Args({4000, 2000})
    ->Args({4000, 20000})
    ->Args({20000, 0})
    ->Args({20000, 20000})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// A burst of n frames from the bus, read as they come, through a link with the given latency.
void BM_ReceiveBurst(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    s.sim.SetLinkLatency(std::chrono::microseconds(state.range(1)));
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) nuvo_bench::ReceiveRun(state, *s.peer, kCalls, n, kRate);
}
BENCHMARK(BM_ReceiveBurst)
    ->ArgNames({"frames", "latency_us"})
    ->Args({4000, 0})
    ->Args({4000, 2000})
    ->Args({4000, 20000})
    ->Args({20000, 0})
    ->Args({20000, 20000})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// Resident memory of the process in bytes (Linux; 0 elsewhere).
double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096.0;
}

// A prepared adapter that is not open, so nothing drains its queue: frames handed over until the
// transmit queue refuses one, at most a million, and the memory they take.
void BM_FullTransmitQueue(benchmark::State& state) {
    const uint8_t address[4] = {127, 0, 0, 1};
    for (auto _ : state) {
        GaldirAdapter* record = GALDIR_PrepareAdapter(address, 1);
        GALDIR_SelectActualAdapter(record);
        const double before = ResidentBytes();
        const auto start = nuvo_bench::BusClock::now();
        uint32_t accepted = 0;
        while (accepted < 1000000 && GALDIR_SendCANMessage(Frame(accepted))) ++accepted;
        const double seconds = std::chrono::duration<double>(nuvo_bench::BusClock::now() - start).count();
        state.counters["accepted"] = accepted;
        state.counters["resident_kb"] = (ResidentBytes() - before) / 1024.0;
        state.counters["frame_bytes"] = sizeof(CANMsg);
        state.SetIterationTime(seconds);
        GALDIR_SelectActualAdapter(nullptr);
        GALDIR_DestroyAdapter(record);
    }
}
BENCHMARK(BM_FullTransmitQueue)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool kReceiveAndLatency = nuvo_bench::RegisterReceiveAndLatency<Setup>(kCalls, kRate);

// The whole process: the driver's three threads, the simulated adapter's two, the idle bus
// thread and this sleeping one. With open = 0 the adapter stays closed, which leaves the
// simulator's own share; the driver's is the difference.
void BM_IdleCpu(benchmark::State& state) {
    Setup s(state.range(0) != 0);
    if (!s.ok) return state.SkipWithError("open failed");
    for (auto _ : state) nuvo_bench::IdleCpuIteration(state, 5s);
}
BENCHMARK(BM_IdleCpu)
    ->ArgName("open")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
