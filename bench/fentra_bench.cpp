// FENTRA driver against the simulated adapter on a virtual bus at 1 Mbit/s (bursts also at
// 125 kbit/s): frames per second with 8 data bytes in each direction (against what the bus can
// carry), lost and reordered
// frames, latency from FENTRA_SendCANMessage to the bus and from the bus to
// FENTRA_GetCANMessage (median, 99th percentile), and CPU use of an idle open adapter.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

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

class Peer : public nuvarosim::CanBusNode {
public:
    Peer(nuvarosim::VirtualCanBus& bus, uint32_t kbit) : bus_(bus) { id_ = bus_.Attach(*this, nuvarosim::BitTimeNs(kbit)); }
    ~Peer() override { bus_.Detach(id_); }
    void OnFrame(const CANMsg& frame, nuvarosim::SimTime) override {
        std::lock_guard lock(mutex_);
        arrivals_.push_back({frame, Clock::now()});
        cv_.notify_all();
    }
    void Send(const CANMsg& m) { bus_.Transmit(id_, m); }
    bool WaitFor(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return arrivals_.size() >= n; });
    }
    struct Arrival {
        CANMsg frame;
        Clock::time_point at;
    };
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

CANMsg Frame(uint32_t seq) {
    CANMsg m{};
    m.Id11 = 0x123;
    m.DLC = 8;
    for (int i = 0; i < 4; ++i) m.Data[i] = static_cast<uint8_t>(seq >> (8 * i));
    for (int i = 4; i < 8; ++i) m.Data[i] = 0x55;
    return m;
}

uint32_t Seq(const CANMsg& m) {
    return static_cast<uint32_t>(m.Data[0] | m.Data[1] << 8 | m.Data[2] << 16 | m.Data[3] << 24);
}

// What the bus could carry: frames per second for this frame at the given rate.
double BusCapacity(uint32_t kbit = kRate) {
    return 1e9 / (nuvarosim::CanFrameBits(Frame(0)) * nuvarosim::BitTimeNs(kbit));
}

void Count(benchmark::State& state, size_t frames, double seconds, uint32_t lost, uint32_t reordered,
           uint32_t kbit = kRate) {
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["bus_capacity_per_s"] = BusCapacity(kbit);
    state.counters["of_capacity_pct"] = 100.0 * frames / seconds / BusCapacity(kbit);
    state.counters["lost"] = lost;
    state.counters["reordered"] = reordered;
}

// A burst: frames queued at once (first argument), adapter buffer (second), bit rate (third).
void BM_SendThroughput(benchmark::State& state) {
    const auto kbit = static_cast<uint32_t>(state.range(2));
    Setup s(static_cast<size_t>(state.range(1)), kbit);
    if (!s.ok) return state.SkipWithError("open failed");
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint32_t i = 0; i < n; ++i) FENTRA_SendCANMessage(Frame(i));
        s.peer->WaitFor(n, 60s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto got = s.peer->Take();
        uint32_t reordered = 0;
        for (size_t i = 1; i < got.size(); ++i) reordered += Seq(got[i].frame) < Seq(got[i - 1].frame);
        Count(state, got.size(), seconds, n - static_cast<uint32_t>(std::min<size_t>(got.size(), n)), reordered,
              kbit);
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
            FENTRA_SendCANMessage(Frame(i));
            if (i % 8 == 7)
                std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * (i + 1)));
        }
        s.peer->WaitFor(n, 30s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto got = s.peer->Take();
        uint32_t reordered = 0;
        for (size_t i = 1; i < got.size(); ++i) reordered += Seq(got[i].frame) < Seq(got[i - 1].frame);
        Count(state, got.size(), seconds, n - static_cast<uint32_t>(std::min<size_t>(got.size(), n)), reordered);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_SendPaced)->Args({4000, 32, 8000})->Args({4000, 256, 8000})->Args({4000, 20, 8475})->Args({4000, 32, 8475})->Args({4000, 256, 8475})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
            if (FENTRA_GetCANMessage(&m))
                seqs.push_back(Seq(m));
            else
                FENTRA_WaitForRxMessage(5);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        uint32_t reordered = 0;
        for (size_t i = 1; i < seqs.size(); ++i) reordered += seqs[i] < seqs[i - 1];
        Count(state, seqs.size(), seconds, n - static_cast<uint32_t>(seqs.size()), reordered);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ReceiveThroughput)->Arg(4000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void Percentiles(benchmark::State& state, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    if (us.empty()) return;
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    // The frame's own time on the wire is part of every latency.
    state.counters["frame_on_wire_us"] = nuvarosim::CanFrameBits(Frame(0)) * nuvarosim::BitTimeNs(kRate) / 1000.0;
}

void BM_SendLatency(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    std::vector<double> us;
    uint32_t seq = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        FENTRA_SendCANMessage(Frame(seq++));
        if (!s.peer->WaitFor(1, 2s)) return state.SkipWithError("frame lost");
        const auto got = s.peer->Take();
        us.push_back(std::chrono::duration<double, std::micro>(got[0].at - start).count());
        std::this_thread::sleep_for(2ms);
    }
    Percentiles(state, us);
}
BENCHMARK(BM_SendLatency)->Iterations(300)->Unit(benchmark::kMicrosecond);


void BM_ReceiveLatency(benchmark::State& state) {
    Setup s;
    if (!s.ok) return state.SkipWithError("open failed");
    std::vector<double> us;
    uint32_t seq = 0;
    const double onWire = nuvarosim::CanFrameBits(Frame(0)) * nuvarosim::BitTimeNs(kRate) / 1000.0;
    for (auto _ : state) {
        CANMsg m{};
        const auto start = Clock::now();
        s.peer->Send(Frame(seq++));
        const auto end = start + 2s;
        bool got = false;
        while (!(got = FENTRA_GetCANMessage(&m)) && Clock::now() < end) FENTRA_WaitForRxMessage(5);
        if (!got) return state.SkipWithError("frame lost");
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::this_thread::sleep_for(2ms);
    }
    Percentiles(state, us);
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
