// FENTRA driver against the simulated adapter on a virtual bus at 1 Mbit/s (bursts also at
// 125 kbit/s): frames per second with 8 data bytes in each direction (against what the bus can
// carry), lost and reordered
// frames, latency from FENTRA_SendCANMessage to the bus and from the bus to
// FENTRA_GetCANMessage (median, 99th percentile), and CPU use of an idle open adapter.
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

// A burst: frames queued at once (first argument), adapter buffer (second), bit rate (third).
void BM_SendThroughput(benchmark::State& state) {
    const auto kbit = static_cast<uint32_t>(state.range(2));
    Setup s(static_cast<size_t>(state.range(1)), kbit);
    if (!s.ok) return state.SkipWithError("open failed");
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint32_t i = 0; i < n; ++i) FENTRA_SendCANMessage(nuvo_bench::NumberedFrame(i));
        s.peer->WaitFor(n, 60s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto got = s.peer->Take();
        uint32_t reordered = 0;
        for (size_t i = 1; i < got.size(); ++i)
            reordered += nuvo_bench::FrameNumber(got[i].frame) < nuvo_bench::FrameNumber(got[i - 1].frame);
        nuvo_bench::CountFrames(state, got.size(), seconds,
                                n - static_cast<uint32_t>(std::min<size_t>(got.size(), n)), reordered, kbit);
        state.SetIterationTime(seconds);
    }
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
    const std::chrono::duration<double, std::micro> period(1e6 / static_cast<double>(state.range(2)));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint32_t i = 0; i < n; ++i) {
            FENTRA_SendCANMessage(nuvo_bench::NumberedFrame(i));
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
    ->Args({4000, 32, 8000})
    ->Args({4000, 256, 8000})
    ->Args({4000, 20, 8475})
    ->Args({4000, 32, 8475})
    ->Args({4000, 256, 8475})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_ReceiveThroughput(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint32_t i = 0; i < n; ++i) s.peer->Send(nuvo_bench::NumberedFrame(i));
        std::vector<uint32_t> seqs;
        const auto end = start + 30s;
        while (seqs.size() < n && Clock::now() < end) {
            CANMsg m{};
            if (FENTRA_GetCANMessage(&m))
                seqs.push_back(nuvo_bench::FrameNumber(m));
            else
                FENTRA_WaitForRxMessage(5);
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
        FENTRA_SendCANMessage(nuvo_bench::NumberedFrame(seq++));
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
        s.peer->Send(nuvo_bench::NumberedFrame(seq++));
        const auto end = start + 2s;
        bool got = false;
        while (!(got = FENTRA_GetCANMessage(&m)) && Clock::now() < end) FENTRA_WaitForRxMessage(5);
        if (!got) return state.SkipWithError("frame lost");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::this_thread::sleep_for(2ms);
    }
    nuvo_bench::LatencyPercentiles(state, us, kRate);
    state.counters["frame_on_wire_us"] = onWire;
}
BENCHMARK(BM_ReceiveLatency)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_IdleCpu(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    for (auto _ : state) {
        const double cpu0 = nuvo_bench::ProcessCpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(3s);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // The whole process: the driver's two threads, the idle bus thread and this sleeping one.
        state.counters["cpu_pct_of_one_core"] = 100.0 * (nuvo_bench::ProcessCpuSeconds() - cpu0) / wall;
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
