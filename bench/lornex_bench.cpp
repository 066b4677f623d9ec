// LORNEX driver against the simulated MCP2510 on the simulated parallel port, on a virtual bus:
// port-layer calls and line writes per frame (register level and through the service thread),
// frames per second with 8 data bytes in each direction at 125 and 500 kbit/s (against what the
// bus can carry, with lost and reordered frames, the CPU time spent and the frames the simulated
// bus itself delivered late), and CPU use of an idle open adapter.
#include <benchmark/benchmark.h>

#include "BusBench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "nuvarolink/Lornex.h"
#include "nuvarosim/SimMcp251x.h"
#include "nuvarosim/SimPortIoBackend.h"
#include "nuvarosim/VirtualCanBus.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Peer = nuvo_bench::BusPeer;

// Counts frames the simulated bus delivered a millisecond or more late, because its own thread
// was held up by the loaded machine and then caught up with a burst. A real controller never
// sees that; three frames at once overflow it whatever the driver does, so the losses are read
// against this count.
class LateFrameProbe : public nuvarosim::CanBusNode {
public:
    LateFrameProbe(nuvarosim::VirtualCanBus& bus, uint32_t kbit) : bus_(bus) {
        id_ = bus_.Attach(*this, nuvarosim::BitTimeNs(kbit), true);
    }
    ~LateFrameProbe() override { bus_.Detach(id_); }
    void OnFrame(const CANMsg&, nuvarosim::SimTime at) override {
        // Wall time minus bus time: constant while the bus keeps time, larger for a late frame.
        const auto lateness = Clock::now().time_since_epoch() - at;
        if (!seen_ || lateness < onTime_) onTime_ = lateness;
        seen_ = true;
        if (lateness - onTime_ >= 1ms) late_.fetch_add(1);
    }
    uint64_t Take() { return late_.exchange(0); }

private:
    nuvarosim::VirtualCanBus& bus_;
    nuvarosim::VirtualCanBus::NodeId id_ = 0;
    std::atomic<uint64_t> late_{0};
    bool seen_ = false;  // the bus thread alone calls OnFrame
    Clock::duration onTime_{};
};

// Drives a manual-clock bus at the wall clock's pace in steps of 50 us, at most one step per
// step of wall time: when this thread is held up the bus falls behind instead of catching up
// with a burst, so frames always reach the controller one frame time apart, as on a real bus.
class SteadyBusClock {
public:
    explicit SteadyBusClock(nuvarosim::VirtualCanBus& bus)
        : thread_([this, &bus] {
              auto next = Clock::now();
              while (!stop_.load()) {
                  bus.AdvanceBy(kStep);
                  next = std::max(next + kStep, Clock::now());
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~SteadyBusClock() {
        stop_.store(true);
        thread_.join();
    }
    SteadyBusClock(const SteadyBusClock&) = delete;
    SteadyBusClock& operator=(const SteadyBusClock&) = delete;

private:
    static constexpr auto kStep = std::chrono::microseconds(50);
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

enum class BusPace { kRealTime, kSteady };

struct Setup {
    nuvarosim::VirtualCanBus bus;
    std::shared_ptr<nuvarosim::SimMcp251x> chip = std::make_shared<nuvarosim::SimMcp251x>();
    std::shared_ptr<nuvarosim::SimPortIoBackend> port = std::make_shared<nuvarosim::SimPortIoBackend>();
    nuvarosim::ScopedPortIoBackend scoped{port};
    std::unique_ptr<Peer> peer;
    std::unique_ptr<LateFrameProbe> probe;
    std::unique_ptr<SteadyBusClock> steady;
    bool ok = false;

    explicit Setup(uint32_t kbit, uint32_t variant = 0, BusPace pace = BusPace::kRealTime)
        : bus(pace == BusPace::kSteady ? nuvarosim::VirtualCanBus::Clock::kManual
                                       : nuvarosim::VirtualCanBus::Clock::kRealTime) {
        chip->AttachTo(bus);
        port->Connect(chip);
        if (pace == BusPace::kSteady) steady = std::make_unique<SteadyBusClock>(bus);
        ok = LORNEX_Open(0x378, static_cast<CAN_SPEED>(kbit), nullptr, nullptr, variant, false, false, 1);
        peer = std::make_unique<Peer>(bus, kbit);
        if (pace == BusPace::kRealTime) probe = std::make_unique<LateFrameProbe>(bus, kbit);
    }
    ~Setup() {
        steady.reset();
        probe.reset();
        peer.reset();
        LORNEX_Close();
        LORNEX_ClearBuffers();
        chip->DetachFromBus();
    }
};

// The port-layer cost of moving one 8-byte frame, counted exactly with the service thread held
// off: loading and requesting a transmit buffer, and reading a receive buffer with its flag.
void BM_PortOperationsPerFrame(benchmark::State& state) {
    const auto variant = static_cast<uint32_t>(state.range(0));
    Setup s(500, variant);
    if (!s.ok) return state.SkipWithError("open failed");
    const uint8_t image[kLornexImageBytes] = {0x24, 0x60, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t received[kLornexImageBytes] = {};
    nuvarosim::SimPortIoBackend::Counters send{}, receive{};
    const auto delta = [](const auto& a, const auto& b) {
        return nuvarosim::SimPortIoBackend::Counters{b.calls - a.calls, b.lineWrites - a.lineWrites,
                                                     b.reads - a.reads};
    };
    for (auto _ : state) {
        LORNEX_EnterCriticalSectionSPI();
        s.peer->Send(
            nuvo_bench::NumberedFrame(0));  // lands in receive buffer 0 while the service thread waits
        const auto end = Clock::now() + 1s;
        while (!(s.chip->Register(0x2C) & 0x01) && Clock::now() < end) std::this_thread::yield();
        auto before = s.port->GetCounters();
        LORNEX_Send(0, image);
        auto after = s.port->GetCounters();
        send = delta(before, after);
        LORNEX_Get(0, received);
        receive = delta(after, s.port->GetCounters());
        LORNEX_LeaveCriticalSectionSPI();
        s.peer->WaitFor(1, 1s);
        s.peer->Take();
    }
    if (received[4] != 8) return state.SkipWithError("no 8-byte frame was received");
    state.counters["send_calls"] = double(send.calls);
    state.counters["send_line_writes"] = double(send.lineWrites);
    state.counters["receive_calls"] = double(receive.calls);
    state.counters["receive_line_writes"] = double(receive.lineWrites);
    state.counters["receive_bit_reads"] = double(receive.reads);
}
BENCHMARK(BM_PortOperationsPerFrame)->Arg(0)->Arg(1)->Arg(2)->Iterations(20)->Unit(benchmark::kMicrosecond);

// Everything the driver does on the port for a stream of frames, polling included.
void PortTotals(benchmark::State& state, const nuvarosim::SimPortIoBackend::Counters& a,
                const nuvarosim::SimPortIoBackend::Counters& b, size_t frames) {
    if (frames == 0) return;
    state.counters["port_calls_per_frame"] = double(b.calls - a.calls) / double(frames);
    state.counters["line_writes_per_frame"] = double(b.lineWrites - a.lineWrites) / double(frames);
}

const nuvo_bench::DriverCalls kCalls{nuvo_bench::NumberedFrame, LORNEX_SendCANMessage, LORNEX_GetCANMessage,
                                     LORNEX_WaitForRxMessage};

// Both directions are measured with 2000 back-to-back frames at 125 and at 500 kbit/s.
void RatesAndCounts(benchmark::internal::Benchmark* b) {
    b->Args({125, 2000})->Args({500, 2000})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}

// Losses and reorderings summed over all iterations (the per-run counters show the last run),
// and the process's CPU time against the wall time: polling costs CPU while frames move.
struct RunTotals {
    double lost = 0, reordered = 0, overflows = 0, late = 0, cpu = 0, wall = 0;
    void Add(benchmark::State& state, double overflowsNow, double lateNow, double cpuSeconds,
             double wallSeconds) {
        lost += state.counters["lost"];
        late += lateNow;
        reordered += state.counters["reordered"];
        overflows += overflowsNow;
        cpu += cpuSeconds;
        wall += wallSeconds;
    }
    void Report(benchmark::State& state) const {
        state.counters["lost_all_runs"] = lost;
        state.counters["reordered_all_runs"] = reordered;
        state.counters["overflows_all_runs"] = overflows;
        state.counters["bus_late_all_runs"] = late;
        state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
    }
};

void BM_SendThroughput(benchmark::State& state) {
    const auto kbit = static_cast<uint32_t>(state.range(0));
    const auto n = static_cast<uint32_t>(state.range(1));
    Setup s(kbit);
    if (!s.ok) return state.SkipWithError("open failed");
    RunTotals totals;
    for (auto _ : state) {
        const auto counters = s.port->GetCounters();
        const double cpu = nuvo_bench::ProcessCpuSeconds();
        const auto start = Clock::now();
        const size_t got = nuvo_bench::SendRun(state, *s.peer, kCalls, n, 60s, kbit);
        totals.Add(state, 0, 0, nuvo_bench::ProcessCpuSeconds() - cpu,
                   std::chrono::duration<double>(Clock::now() - start).count());
        PortTotals(state, counters, s.port->GetCounters(), got);
    }
    totals.Report(state);
}
BENCHMARK(BM_SendThroughput)->Apply(RatesAndCounts);

// A peer sending back to back: the two receive buffers must be read before a third frame
// arrives, so what the polling misses shows as lost (receive overflow).
void ReceiveThroughput(benchmark::State& state, BusPace pace) {
    const auto kbit = static_cast<uint32_t>(state.range(0));
    const auto n = static_cast<uint32_t>(state.range(1));
    Setup s(kbit, 0, pace);
    if (!s.ok) return state.SkipWithError("open failed");
    RunTotals totals;
    for (auto _ : state) {
        const auto counters = s.port->GetCounters();
        const auto overflows = s.chip->GetStats().overflows;
        const double cpu = nuvo_bench::ProcessCpuSeconds();
        const auto start = Clock::now();
        for (uint32_t i = 0; i < n; ++i) s.peer->Send(nuvo_bench::NumberedFrame(i));
        std::vector<uint32_t> seqs;
        while (s.peer->Pending() > 0 || LORNEX_GetRXBufferLength() > 0 ||
               Clock::now() - start < std::chrono::milliseconds(5)) {
            CANMsg m{};
            if (LORNEX_GetCANMessage(&m)) {
                seqs.push_back(nuvo_bench::FrameNumber(m));
            } else {
                LORNEX_WaitForRxMessage(5);
            }
        }
        std::this_thread::sleep_for(5ms);  // the last frames leave the controller
        for (CANMsg m{}; LORNEX_GetCANMessage(&m);) seqs.push_back(nuvo_bench::FrameNumber(m));
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        nuvo_bench::ReportRun(state, seqs, n, wall, kbit);
        const double overflowed = double(s.chip->GetStats().overflows - overflows);
        state.counters["overflows"] = overflowed;
        const double late = s.probe ? double(s.probe->Take()) : 0;
        state.counters["bus_frames_1ms_late"] = late;
        totals.Add(state, overflowed, late, nuvo_bench::ProcessCpuSeconds() - cpu, wall);
        PortTotals(state, counters, s.port->GetCounters(), seqs.size());
    }
    totals.Report(state);
}

void BM_ReceiveThroughput(benchmark::State& state) { ReceiveThroughput(state, BusPace::kRealTime); }
BENCHMARK(BM_ReceiveThroughput)->Apply(RatesAndCounts);

// The same on a bus that never delivers a burst after its own thread was held up: what the
// driver alone loses on this machine.
void BM_ReceiveThroughputSteadyBus(benchmark::State& state) { ReceiveThroughput(state, BusPace::kSteady); }
BENCHMARK(BM_ReceiveThroughputSteadyBus)->Apply(RatesAndCounts);

void BM_IdleCpu(benchmark::State& state) {
    Setup s(500);
    if (!s.ok) return state.SkipWithError("open failed");
    for (auto _ : state) {
        const auto counters = s.port->GetCounters();
        // The whole process: the service thread (with the simulated controller it drives), the
        // timer service, the idle bus thread and this sleeping one.
        const double wall = nuvo_bench::IdleCpuIteration(state, 3s);
        const auto end = s.port->GetCounters();
        state.counters["port_calls_per_s"] = double(end.calls - counters.calls) / wall;
        state.counters["line_writes_per_s"] = double(end.lineWrites - counters.lineWrites) / wall;
    }
}
BENCHMARK(BM_IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
