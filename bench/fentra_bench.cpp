// FENTRA driver against the simulated adapter on a virtual bus at 1 Mbit/s (bursts also at
// 125 kbit/s): frames per second with 8 data bytes in each direction (against what the bus can
// carry), lost and reordered frames, latency from FENTRA_SendCANMessage to the bus and from the
// bus to FENTRA_GetCANMessage (median, 99th percentile), and CPU use of an idle open adapter.
// BM_SendUnderLoad: bursts and streams at each adapter buffer size while another node takes a
// share of the bus with frames of higher priority, with and without a USB latency: the share of
// the bus time left free that the driver's frames used, and frames reordered or lost.
#include <benchmark/benchmark.h>

#include "BusBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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
    explicit Setup(size_t bufferFrames = 256, uint32_t kbit = kRate,
                   std::chrono::microseconds usbLatency = std::chrono::microseconds(0)) {
        nuvarosim::SimFentraConfig config;
        config.transmitBufferFrames = bufferFrames;
        config.usbLatency = usbLatency;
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

// A burst: frames queued at once (first argument), adapter buffer (second), bit rate (third), the
// buffer size the driver is told (fourth, 0: its default).
void BM_SendThroughput(benchmark::State& state) {
    const auto kbit = static_cast<uint32_t>(state.range(2));
    Setup s(static_cast<size_t>(state.range(1)), kbit);
    if (!s.ok) return state.SkipWithError("open failed");
    if (state.range(3) != 0) FENTRA_SetAdapterBufferFrames(static_cast<uint32_t>(state.range(3)));
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) nuvo_bench::SendRun(state, *s.peer, kCalls, n, 60s, kbit);
}
BENCHMARK(BM_SendThroughput)
    ->ArgsProduct({{4000}, {20, 32, 256}, {1000, 125}, {0}})
    ->Args({4000, 32, 1000, 32})
    ->Args({4000, 256, 1000, 256})
    ->Args({4000, 32, 125, 32})
    ->Args({4000, 256, 125, 256})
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

// Another node taking `share` of the bus with frames that win arbitration (identifier 0x010).
class BusLoad : public nuvarosim::CanBusNode {
public:
    BusLoad(nuvarosim::VirtualCanBus& bus, uint32_t kbit, double share) : bus_(bus) {
        frame_.Id11 = 0x010;
        frame_.DLC = 8;
        frameTime_ = nuvarosim::SimTime(nuvarosim::CanFrameBits(frame_) * nuvarosim::BitTimeNs(kbit));
        period_ = nuvarosim::SimTime(static_cast<int64_t>(static_cast<double>(frameTime_.count()) / share));
        id_ = bus_.Attach(*this, nuvarosim::BitTimeNs(kbit));
        Next(bus_.Now());
    }
    ~BusLoad() override { bus_.Detach(id_); }
    BusLoad(const BusLoad&) = delete;
    BusLoad& operator=(const BusLoad&) = delete;
    void OnFrame(const CANMsg&, nuvarosim::SimTime) override {}
    void OnTransmitted(const CANMsg&, bool, nuvarosim::SimTime at) override {
        std::lock_guard lock(mutex_);
        ends_.push_back(at);
    }
    // Bus time this node's frames took that ended between from and to: what it did not leave free.
    nuvarosim::SimTime BusyBetween(nuvarosim::SimTime from, nuvarosim::SimTime to) {
        std::lock_guard lock(mutex_);
        const auto n =
            std::count_if(ends_.begin(), ends_.end(), [&](auto at) { return at > from && at <= to; });
        return n * frameTime_;
    }

private:
    void Next(nuvarosim::SimTime at) {
        bus_.ScheduleAt(id_, at, [this, at] {
            if (bus_.PendingTransmits(id_) < 2) bus_.Transmit(id_, frame_);
            Next(at + period_);
        });
    }

    nuvarosim::VirtualCanBus& bus_;
    nuvarosim::VirtualCanBus::NodeId id_ = 0;
    CANMsg frame_{};
    nuvarosim::SimTime frameTime_{}, period_{};
    std::mutex mutex_;
    std::vector<nuvarosim::SimTime> ends_;
};

// Arguments: 0 burst (all frames at once) or 1 stream (handed over at the rate an idle bus could
// carry, so that under load frames keep waiting for the driver), adapter buffer in frames, bit rate,
// background load in percent, USB latency in microseconds, critical and ready limit (0: the set-up's),
// the buffer size the driver is told (0: its default). free_bus_used_pct: the driver's frames' time on
// the wire against the time the other node's frames left free from the first send to the last arrival (the
// load node's share falls short of the nominal one when the bus thread runs late, so its frames are counted).
void BM_SendUnderLoad(benchmark::State& state) {
    const bool stream = state.range(0) != 0;
    const auto kbit = static_cast<uint32_t>(state.range(2));
    const double load = static_cast<double>(state.range(3)) / 100.0;
    Setup s(static_cast<size_t>(state.range(1)), kbit, std::chrono::microseconds(state.range(4)));
    if (!s.ok) return state.SkipWithError("open failed");
    if (state.range(6) != 0) FENTRA_SetAdapterBufferFrames(static_cast<uint32_t>(state.range(6)));
    if (state.range(5) != 0) {  // critical and ready limit other than the set-up's
        FENTRA_CmdCriticalTransmitLimit(static_cast<int32_t>(state.range(5) / 100));
        FENTRA_CmdReadyTransmitLimit(static_cast<int32_t>(state.range(5) % 100));
    }
    constexpr uint32_t kFrames = 1000;
    for (auto _ : state) {
        std::unique_ptr<BusLoad> other;
        if (load > 0) other = std::make_unique<BusLoad>(s.bus, kbit, load);
        std::this_thread::sleep_for(20ms);  // the load is under way
        s.peer->Take();
        const double rate = stream ? nuvo_bench::BusCapacity(kbit) : 0.0;
        const auto start = Clock::now();
        const nuvarosim::SimTime busStart = s.bus.Now();
        uint32_t refusedBefore = s.sim->GetStats().framesRefused;
        if (rate > 0) {
            const std::chrono::duration<double, std::micro> period(1e6 / rate);
            for (uint32_t i = 0; i < kFrames; ++i) {
                FENTRA_SendCANMessage(nuvo_bench::NumberedFrame(i));
                if (i % 8 == 7)
                    std::this_thread::sleep_until(
                        start + std::chrono::duration_cast<Clock::duration>(period * (i + 1)));
            }
        } else {
            for (uint32_t i = 0; i < kFrames; ++i) FENTRA_SendCANMessage(nuvo_bench::NumberedFrame(i));
        }
        std::vector<uint32_t> seqs;
        Clock::time_point last = start;
        for (auto end = start + 120s; seqs.size() < kFrames && Clock::now() < end;) {
            s.peer->WaitFor(1, 50ms);
            for (const auto& a : s.peer->Take()) {
                if (a.frame.Id11 != 0x123) continue;
                seqs.push_back(nuvo_bench::FrameNumber(a.frame));
                last = a.at;
            }
        }
        const double seconds = std::chrono::duration<double>(last - start).count();
        const nuvarosim::SimTime busEnd =
            busStart + std::chrono::duration_cast<nuvarosim::SimTime>(last - start);
        const double loaded =
            other ? std::chrono::duration<double>(other->BusyBetween(busStart, busEnd)).count() : 0.0;
        other.reset();
        uint32_t reordered = 0;
        for (size_t i = 1; i < seqs.size(); ++i) reordered += seqs[i] < seqs[i - 1];
        const double onWire = static_cast<double>(seqs.size()) * nuvo_bench::FrameOnWireUs(kbit) / 1e6;
        state.counters["free_bus_used_pct"] = 100.0 * onWire / (seconds - loaded);
        state.counters["load_pct"] = 100.0 * loaded / seconds;
        state.counters["reordered"] = reordered;
        state.counters["lost"] = kFrames - static_cast<double>(std::min<size_t>(seqs.size(), kFrames));
        state.counters["refused"] = s.sim->GetStats().framesRefused - refusedBefore;
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_SendUnderLoad)
    ->ArgsProduct({{0, 1}, {20, 32, 256}, {125, 500, 1000}, {0, 30, 60, 85}, {0, 1000}, {0}, {0}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// Behind a USB latency the set-up's critical limit leaves the adapter idle while the driver waits
// for its news; a lower one (10, ready 8), given by the caller, keeps it busier.
BENCHMARK(BM_SendUnderLoad)
    ->ArgsProduct({{0, 1}, {20}, {500, 1000}, {0, 60}, {1000}, {1008}, {0}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The driver told the adapter's real buffer size (seventh argument).
BENCHMARK(BM_SendUnderLoad)
    ->ArgsProduct({{0, 1}, {32}, {125, 500, 1000}, {0, 30, 60, 85}, {0, 1000}, {0}, {32}})
    ->ArgsProduct({{0, 1}, {256}, {125, 500, 1000}, {0, 30, 60, 85}, {0, 1000}, {0}, {256}})
    ->UseManualTime()
    ->Iterations(1)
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
