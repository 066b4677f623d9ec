// FENTRA driver against the simulated adapter on a virtual bus at 1 Mbit/s (bursts also at
// 125 kbit/s): frames per second with 8 data bytes in each direction (against what the bus can
// carry), lost and reordered
// frames, latency from FENTRA_SendCANMessage to the bus and from the bus to
// FENTRA_GetCANMessage (median, 99th percentile), and CPU use of an idle open adapter.
#include <benchmark/benchmark.h>

#include "BusBench.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "nuvarolink/FentraDriver.h"
#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kRate = 1000;

using Peer = nuvo_bench::BusPeer;

// One open adapter on a bus (1 Mbit/s unless given) with a plain node beside it.
struct Setup {
    nuvarosim::VirtualCanBus bus;
    std::shared_ptr<nuvarosim::SimD2xxBackend> backend = std::make_shared<nuvarosim::SimD2xxBackend>();
    nuvarosim::ScopedD2xxBackend scoped{backend};
    std::shared_ptr<nuvarosim::SimFentraAdapter> sim;
    FentraAdapter* record = nullptr;
    std::unique_ptr<Peer> peer;

    // bufferFrames: the simulated adapter's transmit buffer in frames.
    explicit Setup(size_t bufferFrames = 256, uint32_t kbit = kRate) {
        nuvarosim::SimFentraConfig config;
        config.transmitBufferFrames = bufferFrames;
        sim = std::make_shared<nuvarosim::SimFentraAdapter>(config);
        sim->AttachTo(bus);
        backend->Plug(sim);
        record = FENTRA_PrepareAdapterEx(0, "0");
        FENTRA_SelectActualAdapter(record);
        ok = FENTRA_Open(static_cast<int32_t>(kbit), true, nullptr, 0);
        const auto end = Clock::now() + 2s;
        while (ok && sim->LinkMode() != 2 && Clock::now() < end) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);  // the set-up's last commands
        peer = std::make_unique<Peer>(bus, kbit);
    }
    ~Setup() {
        peer.reset();
        std::fflush(stdout);
        FENTRA_Close();
        FENTRA_SelectActualAdapter(nullptr);
        FENTRA_DestroyAdapter(record);
        sim->DetachFromBus();
    }
    bool ok = false;
};

const nuvo_bench::DriverCalls kCalls{nuvo_bench::NumberedFrame, FENTRA_SendCANMessage, FENTRA_GetCANMessage,
                                     FENTRA_WaitForRxMessage};

// A burst: frames queued at once (first argument), adapter buffer (second), bit rate (third).
void BM_SendThroughput(benchmark::State& state) {
    const auto kbit = static_cast<uint32_t>(state.range(2));
    Setup s(static_cast<size_t>(state.range(1)), kbit);
    if (!s.ok) return state.SkipWithError("open failed");
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) nuvo_bench::SendRun(state, *s.peer, kCalls, n, 60s, kbit);
}
BENCHMARK(BM_SendThroughput)
    ->ArgsProduct({{4000}, {20, 32, 256}, {1000, 125}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A caller that hands over frames at a steady rate (frames per second, third argument), as a
// stream does; 8475/s is all that the bus can carry.
void BM_SendPaced(benchmark::State& state) {
    Setup s(static_cast<size_t>(state.range(1)));
    if (!s.ok) return state.SkipWithError("open failed");
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state)
        nuvo_bench::SendRun(state, *s.peer, kCalls, n, 30s, kRate, static_cast<double>(state.range(2)));
}
BENCHMARK(BM_SendPaced)
    ->Args({4000, 32, 8000})
    ->Args({4000, 256, 8000})
    ->Args({4000, 20, 8475})
    ->Args({4000, 32, 8475})
    ->Args({4000, 256, 8475})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool kReceiveAndLatency = nuvo_bench::RegisterReceiveAndLatency<Setup>(kCalls, kRate);

void BM_IdleCpu(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    // The whole process: the driver's two threads, the idle bus thread and this sleeping one.
    for (auto _ : state) nuvo_bench::IdleCpuIteration(state, 3s);
}
BENCHMARK(BM_IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
