// GALDIR driver against the simulated adapter (a TCP server on 127.0.0.1) on a virtual bus at
// 1 Mbit/s: frames per second with 8 data bytes in each direction (against what the bus can
// carry), lost and reordered frames, latency from GALDIR_SendCANMessage to the bus and from the
// bus to GALDIR_GetCANMessage (median, 99th percentile), and CPU use of an idle open adapter.
#include <benchmark/benchmark.h>

#include "BusBench.h"

#include <chrono>
#include <memory>
#include <thread>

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
