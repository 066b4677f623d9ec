// The cost of the real layers below the FENTRA driver: the same runs through the D2XX simulator
// backend (path 0) and through the libftdi1 backend, Debian's libftdi1 and the libusb stand-in
// (path 1). Flash: words per second of a 2,000-word image into the simulated KETRION device at
// 250 kbit/s. Bursts: 4,000 frames at 1 Mbit/s each way, adapter buffer of 256 frames.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "BusBench.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "tests/StandinUsbBus.h"
#include "ketrion/BootloaderEngine.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/FentraLink.h"
#include "ketrion/PumpSession.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarosim/FlashRig.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With 4 words per record this image has 500 records.
constexpr uint32_t kFlashWords = 2000;
constexpr uint32_t kBurstFrames = 4000;
constexpr uint32_t kBurstKbit = 1000;

// The enumerator values are the benchmark arguments passed to range(0).
enum Path : int64_t { kSimulatorBackend = 0, kLibFtdi = 1 };

// Emits 4-word records whose start advances 16 per record (0x400, 0x410, ...); each word is the
// multiplier times its 1-based word index, wrapping at 32 bits; a count that is not a multiple of
// 4 still gets a full last record.
std::vector<ketrion::FlashRecord> MakeImage(uint32_t words) {
    std::vector<ketrion::FlashRecord> records;
    for (uint32_t w = 0; w < words; w += 4) {
        ketrion::FlashRecord r{0x400 + 4 * w, 4, {}};
        for (uint32_t i = 0; i < 4; ++i) r.Words[i] = 0x9E3779B9u * (w + i + 1);
        records.push_back(r);
    }
    return records;
}

// The simulated adapter reached one way or the other.
struct AdapterPath {
    // Engaged only on the libftdi path; declared before usb, so it is destroyed after usb.
    std::optional<nuvarosim::ScopedD2xxBackend> system;
    standin_test::StandinUsbBus usb;

    // On the simulator path only the D2XX simulator backend gets the adapter and usb stays empty.
    AdapterPath(Path path, nuvarosim::SimD2xxBackend& simBackend,
                const std::shared_ptr<nuvarosim::SimFentraAdapter>& adapter) {
        if (path == kSimulatorBackend) {
            simBackend.Plug(adapter);
        } else {
            system.emplace(nullptr);  // the libftdi1 backend
            usb.Plug(adapter);
        }
    }
};

void BM_FlashWords(benchmark::State& state) {
    const auto path = static_cast<Path>(state.range(0));
    const auto image = MakeImage(kFlashWords);
    for (auto _ : state) {
        nuvarosim::FlashRigOptions options;
        // Plugging is left to AdapterPath, so the same rig serves both paths.
        options.plugAdapter = false;
        nuvarosim::FlashRig rig(options);
        // A no-op deleter: the rig keeps ownership and this pointer only shares access.
        std::shared_ptr<nuvarosim::SimFentraAdapter> adapter(&rig.Adapter(), [](auto*) {});
        AdapterPath reach(path, rig.Backend(), adapter);
        ketrion::CBootloaderEngine engine;
        engine.SetPrepareDelay(10);
        engine.LoadRecords(image);
        ketrion::BootloaderUpdateEngine pumpEngine(engine);
        ketrion::FentraLink link;
        ketrion::PumpSession session(pumpEngine, link, nullptr);
        if (!session.Open({true, nuvarosim::kFlashRigSerial})) return state.SkipWithError("open failed");
        const double cpu0 = nuvo_bench::ProcessCpuSeconds();
        const auto t0 = Clock::now();
        engine.StartUpdate();
        bool done = false;
        // Finishes only once the engine has reported Done, latched in done, and the pump has sent
        // the reboot; polled every 5 ms with a 300 s limit.
        while (!(done && session.Pump().Counters().rebootSent)) {
            done = done || engine.TakeProgress().Done;
            if (Clock::now() - t0 > 300s) return state.SkipWithError("run did not finish within 5 minutes");
            std::this_thread::sleep_for(5ms);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = nuvo_bench::ProcessCpuSeconds() - cpu0;
        session.Shutdown();
        reach.usb.Unplug(rig.Adapter());
        // Manual time covers StartUpdate to the reboot; 2000 words in 4 s report 500 words per
        // second.
        state.SetIterationTime(seconds);
        // A non-empty comparison result marks the run skipped with that text.
        if (const std::string problem = rig.Device().CompareWithImage(image); !problem.empty())
            state.SkipWithError(problem.c_str());
        state.counters["words_per_s"] = kFlashWords / seconds;
        // For example 0.2 s of process CPU over 2000 words gives 100.
        state.counters["cpu_us_per_word"] = 1e6 * cpu / kFlashWords;
        state.counters["resent_frames"] = static_cast<double>(session.Pump().Counters().framesResent);
    }
}
BENCHMARK(BM_FlashWords)
    ->ArgName("libftdi")
    ->Arg(kSimulatorBackend)
    ->Arg(kLibFtdi)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One open adapter on a 1 Mbit/s bus with a plain node beside it.
struct BurstSetup {
    // Declared first, so the bus outlives every member that attaches to it.
    nuvarosim::VirtualCanBus bus;
    std::shared_ptr<nuvarosim::SimD2xxBackend> simBackend = std::make_shared<nuvarosim::SimD2xxBackend>();
    // Installs the simulator backend for the life of this setup; it must follow simBackend, which
    // it uses.
    nuvarosim::ScopedD2xxBackend scoped{simBackend};
    std::shared_ptr<nuvarosim::SimFentraAdapter> sim;
    std::unique_ptr<AdapterPath> reach;
    FentraAdapter* record = nullptr;
    std::unique_ptr<nuvo_bench::BusPeer> peer;
    bool ok = false;

    // Order matters: the adapter joins the bus and is reached through the chosen path before the
    // driver prepares, selects and opens it, and the peer attaches last.
    explicit BurstSetup(Path path) {
        nuvarosim::SimFentraConfig config;
        config.transmitBufferFrames = 256;
        sim = std::make_shared<nuvarosim::SimFentraAdapter>(config);
        sim->AttachTo(bus);
        reach = std::make_unique<AdapterPath>(path, *simBackend, sim);
        record = FENTRA_PrepareAdapterEx(0, "0");
        FENTRA_SelectActualAdapter(record);
        ok = FENTRA_Open(kBurstKbit, true, nullptr, 0);
        const auto end = Clock::now() + 2s;
        while (ok && sim->LinkMode() != 2 && Clock::now() < end) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);  // the set-up's last commands
        peer = std::make_unique<nuvo_bench::BusPeer>(bus, kBurstKbit);
    }
    // Teardown runs in reverse of the constructor: the peer leaves first, the driver closes and
    // drops its adapter record before the adapter is unplugged and detached.
    ~BurstSetup() {
        peer.reset();
        FENTRA_Close();
        FENTRA_SelectActualAdapter(nullptr);
        FENTRA_DestroyAdapter(record);
        reach->usb.Unplug(*sim);
        reach.reset();
        sim->DetachFromBus();
    }
};

// The generic send and receive runs get the frame builder and the driver's send, get and wait
// calls.
const nuvo_bench::DriverCalls kCalls{nuvo_bench::NumberedFrame, FENTRA_SendCANMessage, FENTRA_GetCANMessage,
                                     FENTRA_WaitForRxMessage};

void BM_BurstToBus(benchmark::State& state) {
    BurstSetup s(static_cast<Path>(state.range(0)));
    if (!s.ok) return state.SkipWithError("open failed");
    // Each iteration sends 4000 frames through the driver to the peer, with a 60 s limit.
    for (auto _ : state) nuvo_bench::SendRun(state, *s.peer, kCalls, kBurstFrames, 60s, kBurstKbit);
}
BENCHMARK(BM_BurstToBus)
    ->ArgName("libftdi")
    ->Arg(kSimulatorBackend)
    ->Arg(kLibFtdi)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_BurstFromBus(benchmark::State& state) {
    BurstSetup s(static_cast<Path>(state.range(0)));
    if (!s.ok) return state.SkipWithError("open failed");
    // Each iteration has the peer send 4000 frames and reads them back through the driver.
    for (auto _ : state) nuvo_bench::ReceiveRun(state, *s.peer, kCalls, kBurstFrames, kBurstKbit);
}
BENCHMARK(BM_BurstFromBus)
    ->ArgName("libftdi")
    ->Arg(kSimulatorBackend)
    ->Arg(kLibFtdi)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
