// How many frames per second of wall time the virtual bus simulates at 1 Mbit/s on the manual
// clock: two simulated FENTRA adapters (one sending 8-byte frames through its USB link, the
// other sending them to its host), and the bare bus with plain nodes. "x real time" is
// simulated time over wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/VirtualCanBus.h"

using namespace nuvarosim;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t k1Mbit = 1000;  // ns per bit
constexpr int kFramesPerRound = 200;

struct Sink : CanBusNode {
    uint64_t frames = 0;
    void OnFrame(const CANMsg&, SimTime) override { ++frames; }
};

void Report(benchmark::State& state, uint64_t frames, SimTime simulated) {
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // Simulated seconds per wall-clock second (both benchmarks run on real time).
    state.counters["x real time"] =
        benchmark::Counter(std::chrono::duration<double>(simulated).count(), benchmark::Counter::kIsRate);
}

void BareBus(benchmark::State& state) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    Sink a, b;
    const auto na = bus.Attach(a, k1Mbit);
    bus.Attach(b, k1Mbit);
    CANMsg m{};
    m.DLC = 8;
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerRound; ++i) {
            m.Id11 = static_cast<uint16_t>(i & 0x7FF);
            m.Data[0] = static_cast<uint8_t>(i);
            bus.Transmit(na, m);
        }
        bus.AdvanceBy(50ms);  // more than 200 frames need at 1 Mbit/s
    }
    Report(state, b.frames, bus.Now());
}
BENCHMARK(BareBus)->Unit(benchmark::kMillisecond)->UseRealTime();

void TwoFentraAdapters(benchmark::State& state) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    SimFentraAdapter tx({.serial = "TX", .transmitBufferFrames = 4096});
    SimFentraAdapter rx({.serial = "RX"});
    tx.AttachTo(bus);
    rx.AttachTo(bus);
    const std::vector<uint8_t> setup = {0x0F, 0x12, 0x02, 0x00, 0x21, 0x0F, 0x12, 0x02,
                                        0x06, 0x00, 0x0F, 0x12, 0x02, 0x07, 0x14, 0x0F,
                                        0x12, 0x02, 0x00, 0x20, 0x0F, 0x03, 0x00};
    tx.HostWrite(setup);
    rx.HostWrite(setup);
    std::vector<uint8_t> batch;
    for (int i = 0; i < kFramesPerRound; ++i) {
        const uint8_t frame[] = {0x0F, 0x40, 0x0B, 0x08, static_cast<uint8_t>(i), 0x20, 1, 2, 3, 4,
                                 5,    6,    7,    8};
        batch.insert(batch.end(), std::begin(frame), std::end(frame));
    }
    std::vector<uint8_t> drain(64 * 1024);
    uint64_t bytes = 0;
    for (auto _ : state) {
        tx.HostWrite(batch);
        bus.AdvanceBy(50ms);
        bytes += rx.HostRead(drain.data(), drain.size());
        tx.HostRead(drain.data(), drain.size());
    }
    Report(state, rx.GetStats().framesToHost, bus.Now());
    state.counters["host bytes/s"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(TwoFentraAdapters)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
