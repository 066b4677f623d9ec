// Flashes a 10,000-word image into the simulated device at 250 kbit/s with the preparation pause
// shortened, and reports words per second (the protocol's ceiling is 250: two 2 ms pauses per
// word) and the CPU time of the whole process per flashed word.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/FentraLink.h"
#include "ketrion/PumpSession.h"
#include "nuvarosim/FlashRig.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kWords = 10'000;
constexpr double kCeilingWordsPerSecond = 250.0;

// Passes frames through and notes, for each read-back query, how long its echo took to reach the
// pump. The pump only looks for the echo after its 2 ms pause, so that time is split into the
// pump's first look (pause plus wake-up) and how long it then still had to wait: only the wait is
// time the adapter, bus and device cost a word.
class EchoTimingLink final : public ketrion::AdapterLink {
public:
    explicit EchoTimingLink(ketrion::AdapterLink& inner) : inner_(inner) {}
    void Choose(const ketrion::AdapterChoice& c) override { inner_.Choose(c); }
    bool Open(ketrion::AdapterLogFn log) override { return inner_.Open(log); }
    void Close() override { inner_.Close(); }
    bool Receive(CANMsg& msg) override {
        const bool firstLook = queryAt_ && !firstLookAt_;
        if (firstLook) firstLookAt_ = Clock::now();
        if (!inner_.Receive(msg)) {
            if (firstLook) ++echoesLate_;
            return false;
        }
        if (msg.Data[0] == 0x82 && queryAt_) {
            const auto now = Clock::now();
            latenciesUs_.push_back(Us(now - *queryAt_));
            firstLookUs_.push_back(Us(*firstLookAt_ - *queryAt_));
            waitUs_.push_back(Us(now - *firstLookAt_));
            queryAt_.reset();
            firstLookAt_.reset();
        }
        return true;
    }
    void Send(const CANMsg& msg) override {
        if (msg.Data[0] == 0x82) {
            queryAt_ = Clock::now();
            firstLookAt_.reset();
        }
        inner_.Send(msg);
    }
    double EchoPercentileUs(double p) { return Percentile(latenciesUs_, p); }
    double FirstLookPercentileUs(double p) { return Percentile(firstLookUs_, p); }
    double MeanWaitUs() const {
        if (waitUs_.empty()) return 0;
        double sum = 0;
        for (double w : waitUs_) sum += w;
        return sum / static_cast<double>(waitUs_.size());
    }
    // Share of echoes that were not there yet when the pump first looked.
    double LatePercent() const {
        return latenciesUs_.empty()
                   ? 0
                   : 100.0 * static_cast<double>(echoesLate_) / static_cast<double>(latenciesUs_.size());
    }

private:
    using Clock = std::chrono::steady_clock;
    static double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
    static double Percentile(std::vector<double>& values, double p) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
    }

    ketrion::AdapterLink& inner_;
    // Only the pump thread touches these.
    std::optional<Clock::time_point> queryAt_;
    std::optional<Clock::time_point> firstLookAt_;
    std::vector<double> latenciesUs_;
    std::vector<double> firstLookUs_;
    std::vector<double> waitUs_;
    uint64_t echoesLate_ = 0;
};

std::vector<ketrion::FlashRecord> MakeImage(uint32_t words) {
    std::vector<ketrion::FlashRecord> records;
    for (uint32_t w = 0; w < words; w += 4) {
        ketrion::FlashRecord r{0x400 + 4 * w, 4, {}};
        for (uint32_t i = 0; i < 4; ++i) r.Words[i] = 0x9E3779B9u * (w + i + 1);
        records.push_back(r);
    }
    return records;
}

void BM_FlashSimulatedDevice(benchmark::State& state) {
    const auto image = MakeImage(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        nuvarosim::FlashRig rig;
        ketrion::CBootloaderEngine engine;
        engine.SetPrepareDelay(10);
        engine.LoadRecords(image);
        ketrion::BootloaderUpdateEngine pumpEngine(engine);
        ketrion::FentraLink fentra;
        EchoTimingLink link(fentra);
        ketrion::PumpSession session(pumpEngine, link, nullptr);
        if (!session.Open({false, "0"})) {
            state.SkipWithError("simulated adapter did not open");
            return;
        }
        const double cpu0 = nuvo_bench::ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        engine.StartUpdate();
        bool done = false;
        while (!(done && session.Pump().Counters().rebootSent)) {
            done = done || engine.TakeProgress().Done;
            if (std::chrono::steady_clock::now() - t0 > 600s) {
                state.SkipWithError("run did not finish within 10 minutes");
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = nuvo_bench::ProcessCpuSeconds() - cpu0;
        session.Shutdown();
        state.SetIterationTime(seconds);
        const std::string problem = rig.Device().CompareWithImage(image);
        if (!problem.empty()) state.SkipWithError(problem.c_str());
        const double words = static_cast<double>(state.range(0));
        state.counters["words_per_s"] = words / seconds;
        state.counters["ceiling_words_per_s"] = kCeilingWordsPerSecond;
        state.counters["of_ceiling_pct"] = 100.0 * words / seconds / kCeilingWordsPerSecond;
        state.counters["cpu_us_per_word"] = 1e6 * cpu / words;
        state.counters["cpu_cores_busy"] = cpu / seconds;
        state.counters["echo_p50_ms"] = link.EchoPercentileUs(0.5) / 1000;
        state.counters["echo_p99_ms"] = link.EchoPercentileUs(0.99) / 1000;
        state.counters["first_look_p50_ms"] = link.FirstLookPercentileUs(0.5) / 1000;
        state.counters["echo_wait_mean_ms"] = link.MeanWaitUs() / 1000;
        state.counters["echo_late_pct"] = link.LatePercent();
        state.counters["resent_frames"] = static_cast<double>(session.Pump().Counters().framesResent);
    }
}
// CPU of the whole process while the adapter is open and the pump runs but nothing is flashed:
// the window's state for most of its life.
void BM_IdleOpenWindowState(benchmark::State& state) {
    for (auto _ : state) {
        nuvarosim::FlashRig rig;
        ketrion::CBootloaderEngine engine;
        ketrion::BootloaderUpdateEngine pumpEngine(engine);
        ketrion::FentraLink link;
        ketrion::PumpSession session(pumpEngine, link, nullptr);
        if (!session.Open({false, "0"})) {
            state.SkipWithError("simulated adapter did not open");
            return;
        }
        std::this_thread::sleep_for(200ms);
        const double cpu0 = nuvo_bench::ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(3s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = nuvo_bench::ProcessCpuSeconds() - cpu0;
        session.Shutdown();
        state.SetIterationTime(seconds);
        state.counters["cpu_cores_busy"] = cpu / seconds;
    }
}
BENCHMARK(BM_IdleOpenWindowState)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK(BM_FlashSimulatedDevice)->Arg(kWords)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
