// LORNEX driver against the simulated MCP2510 on the simulated parallel port, on a virtual bus:
// port-layer calls and line writes per frame (register level and through the service thread),
// frames per second with 8 data bytes in each direction at 125 and 500 kbit/s (against what the
// bus can carry, with lost and reordered frames), and CPU use of an idle open adapter.
#include <benchmark/benchmark.h>

#include "BusBench.h"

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

struct Setup {
    nuvarosim::VirtualCanBus bus;
    std::shared_ptr<nuvarosim::SimMcp251x> chip = std::make_shared<nuvarosim::SimMcp251x>();
    std::shared_ptr<nuvarosim::SimPortIoBackend> port = std::make_shared<nuvarosim::SimPortIoBackend>();
    nuvarosim::ScopedPortIoBackend scoped{port};
    std::unique_ptr<Peer> peer;
    bool ok = false;

    explicit Setup(uint32_t kbit, uint32_t variant = 0) {
        chip->AttachTo(bus);
        port->Connect(chip);
        ok = LORNEX_Open(0x378, static_cast<CAN_SPEED>(kbit), nullptr, nullptr, variant, false, false, 1);
        peer = std::make_unique<Peer>(bus, kbit);
    }
    ~Setup() {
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

// Both directions are measured at 125 kbit/s with 2000 frames and at 500 kbit/s with 4000.
void RatesAndCounts(benchmark::internal::Benchmark* b) {
    b->Args({125, 2000})->Args({500, 4000})->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
}

void BM_SendThroughput(benchmark::State& state) {
    const auto kbit = static_cast<uint32_t>(state.range(0));
    const auto n = static_cast<uint32_t>(state.range(1));
    Setup s(kbit);
    if (!s.ok) return state.SkipWithError("open failed");
    for (auto _ : state) {
        const auto counters = s.port->GetCounters();
        const size_t got = nuvo_bench::SendRun(state, *s.peer, kCalls, n, 60s, kbit);
        PortTotals(state, counters, s.port->GetCounters(), got);
    }
}
BENCHMARK(BM_SendThroughput)->Apply(RatesAndCounts);

// A peer sending back to back: the two receive buffers must be read before a third frame
// arrives, so what the polling misses shows as lost (receive overflow).
void BM_ReceiveThroughput(benchmark::State& state) {
    const auto kbit = static_cast<uint32_t>(state.range(0));
    const auto n = static_cast<uint32_t>(state.range(1));
    Setup s(kbit);
    if (!s.ok) return state.SkipWithError("open failed");
    for (auto _ : state) {
        const auto counters = s.port->GetCounters();
        const auto overflows = s.chip->GetStats().overflows;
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
        nuvo_bench::ReportRun(state, seqs, n, std::chrono::duration<double>(Clock::now() - start).count(),
                              kbit);
        state.counters["overflows"] = double(s.chip->GetStats().overflows - overflows);
        PortTotals(state, counters, s.port->GetCounters(), seqs.size());
    }
}
BENCHMARK(BM_ReceiveThroughput)->Apply(RatesAndCounts);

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
