// GALDIR driver against the simulated adapter (a TCP server on 127.0.0.1) on a virtual bus at
// 1 Mbit/s: frames per second with 8 data bytes in each direction (against what the bus can
// carry), lost and reordered frames, latency from GALDIR_SendCANMessage to the bus and from the
// bus to GALDIR_GetCANMessage (median, 99th percentile), and CPU use of an idle open adapter.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "BusBench.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nuvarolink/Galdir.h"
#include "nuvarosim/SimGaldirAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

namespace {

using Clock = std::chrono::steady_clock;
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

void BM_SendThroughput(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint32_t i = 0; i < n; ++i) GALDIR_SendCANMessage(Frame(i));
        s.peer->WaitFor(n, 30s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto got = s.peer->Take();
        uint32_t reordered = 0;
        for (size_t i = 1; i < got.size(); ++i)
            reordered += nuvo_bench::FrameNumber(got[i].frame) < nuvo_bench::FrameNumber(got[i - 1].frame);
        nuvo_bench::CountFrames(state, got.size(), seconds,
                                n - static_cast<uint32_t>(std::min<size_t>(got.size(), n)), reordered, kRate);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_SendThroughput)->Arg(4000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A caller that hands over frames at a steady rate (frames per second, second argument), as a
// stream does; 8475/s is all that the bus can carry.
void BM_SendPaced(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    const auto n = static_cast<uint32_t>(state.range(0));
    const std::chrono::duration<double, std::micro> period(1e6 / static_cast<double>(state.range(1)));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint32_t i = 0; i < n; ++i) {
            GALDIR_SendCANMessage(Frame(i));
            if (i % 8 == 7)
                std::this_thread::sleep_until(start +
                                              std::chrono::duration_cast<Clock::duration>(period * (i + 1)));
        }
        s.peer->WaitFor(n, 30s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto got = s.peer->Take();
        uint32_t reordered = 0;
        for (size_t i = 1; i < got.size(); ++i)
            reordered += nuvo_bench::FrameNumber(got[i].frame) < nuvo_bench::FrameNumber(got[i - 1].frame);
        nuvo_bench::CountFrames(state, got.size(), seconds,
                                n - static_cast<uint32_t>(std::min<size_t>(got.size(), n)), reordered, kRate);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_SendPaced)
    ->Args({4000, 8000})
    ->Args({4000, 8475})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_ReceiveThroughput(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint32_t i = 0; i < n; ++i) s.peer->Send(Frame(i));
        std::vector<uint32_t> seqs;
        const auto end = start + 30s;
        while (seqs.size() < n && Clock::now() < end) {
            CANMsg m{};
            if (GALDIR_GetCANMessage(&m))
                seqs.push_back(nuvo_bench::FrameNumber(m));
            else
                GALDIR_WaitForRxMessage(5);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        uint32_t reordered = 0;
        for (size_t i = 1; i < seqs.size(); ++i) reordered += seqs[i] < seqs[i - 1];
        nuvo_bench::CountFrames(state, seqs.size(), seconds, n - static_cast<uint32_t>(seqs.size()),
                                reordered, kRate);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ReceiveThroughput)->Arg(4000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SendLatency(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    std::vector<double> us;
    uint32_t seq = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        GALDIR_SendCANMessage(Frame(seq++));
        if (!s.peer->WaitFor(1, 2s)) return state.SkipWithError("frame lost");
        const auto got = s.peer->Take();
        us.push_back(std::chrono::duration<double, std::micro>(got[0].at - start).count());
        std::this_thread::sleep_for(2ms);
    }
    nuvo_bench::LatencyPercentiles(state, us, kRate);
}
BENCHMARK(BM_SendLatency)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_ReceiveLatency(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    std::vector<double> us;
    uint32_t seq = 0;
    const double onWire = nuvo_bench::FrameOnWireUs(kRate);
    for (auto _ : state) {
        CANMsg m{};
        const auto start = Clock::now();
        s.peer->Send(Frame(seq++));
        const auto end = start + 2s;
        bool got = false;
        while (!(got = GALDIR_GetCANMessage(&m)) && Clock::now() < end) GALDIR_WaitForRxMessage(5);
        if (!got) return state.SkipWithError("frame lost");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::this_thread::sleep_for(2ms);
    }
    nuvo_bench::LatencyPercentiles(state, us, kRate);
    state.counters["frame_on_wire_us"] = onWire;
}
BENCHMARK(BM_ReceiveLatency)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The whole process: the driver's three threads, the simulated adapter's two, the idle bus
// thread and this sleeping one. With open = 0 the adapter stays closed, which leaves the
// simulator's own share; the driver's is the difference.
void BM_IdleCpu(benchmark::State& state) {
    Setup s(state.range(0) != 0);
    if (!s.ok) return state.SkipWithError("open failed");
    for (auto _ : state) {
        const double cpu0 = nuvo_bench::ProcessCpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(5s);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_pct_of_one_core"] = 100.0 * (nuvo_bench::ProcessCpuSeconds() - cpu0) / wall;
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_IdleCpu)
    ->ArgName("open")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
