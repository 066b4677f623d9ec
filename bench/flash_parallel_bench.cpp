// Flashes the same image into 1, 2, 4 and 8 simulated devices at once (each behind its own
// simulated FENTRA adapter on its own bus at 250 kbit/s, preparation pause shortened) and reports
// words per second per device (the protocol's ceiling is 250), the process CPU per flashed word
// and how long the pumps waited for the driver's access lock while the devices flashed; and the
// time to open and close 8, 32 and 64 adapters, one after another and side by side.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "ketrion/ParallelFlash.h"
#include "ketrion/FentraLink.h"
#include "nuvarosim/MultiFlashRig.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kWords = 2000;
constexpr double kCeilingWordsPerSecond = 250.0;

std::vector<ketrion::FlashRecord> MakeImage(uint32_t words) {
    std::vector<ketrion::FlashRecord> records;
    for (uint32_t w = 0; w < words; w += 4) {
        ketrion::FlashRecord r{0x400 + 4 * w, 4, {}};
        for (uint32_t i = 0; i < 4; ++i) r.Words[i] = 0x9E3779B9u * (w + i + 1);
        records.push_back(r);
    }
    return records;
}

// Forwards to a shared FENTRA link the benchmark keeps, so its lock figures survive the run.
class KeptLink final : public ketrion::AdapterLink {
public:
    explicit KeptLink(std::shared_ptr<ketrion::FentraLink> inner) : inner_(std::move(inner)) {}
    void Choose(const ketrion::AdapterChoice& c) override { inner_->Choose(c); }
    bool Open(ketrion::AdapterLogFn log) override { return inner_->Open(log); }
    void Close() override { inner_->Close(); }
    bool Receive(CANMsg& msg) override { return inner_->Receive(msg); }
    void Send(const CANMsg& msg) override { inner_->Send(msg); }

private:
    std::shared_ptr<ketrion::FentraLink> inner_;
};

// range(0): devices; range(1): 1 = every adapter opened before any device starts, 0 = each
// device starts right after its own open (the later opens hold the access lock meanwhile).
void BM_FlashDevicesAtOnce(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    const auto image = MakeImage(kWords);
    for (auto _ : state) {
        nuvarosim::MultiFlashRig rig{std::vector<nuvarosim::StationOptions>(devices)};
        std::vector<std::shared_ptr<ketrion::FentraLink>> links;
        ketrion::ParallelFlashOptions options;
        for (std::size_t i = 0; i < devices; ++i) {
            options.adapters.push_back({true, rig.Serial(i)});
            links.push_back(std::make_shared<ketrion::FentraLink>(ketrion::AdapterSharing::kShared));
        }
        options.makeLink = [&](std::size_t i) { return std::make_unique<KeptLink>(links[i]); };
        // Lock figures while the devices flash: from the first progress report (every adapter open,
        // every device started) to the last (every device done, no adapter closed yet); from the
        // start when devices start as they are opened.
        auto lockTotals = [&links] {
            ketrion::AccessLockStats sum;
            for (const auto& link : links) {
                const ketrion::AccessLockStats s = link->LockStats();
                sum.acquisitions += s.acquisitions;
                sum.waitNs += s.waitNs;
                sum.maxWaitNs = std::max(sum.maxWaitNs, s.maxWaitNs);
            }
            return sum;
        };
        std::optional<ketrion::AccessLockStats> flashStart;
        ketrion::AccessLockStats flashEnd;
        std::optional<std::chrono::steady_clock::time_point> flashT0;
        std::chrono::steady_clock::time_point flashT1;
        options.progress = [&](const std::vector<ketrion::DeviceProgress>&) {
            if (!flashStart) {
                flashStart = lockTotals();
                flashT0 = std::chrono::steady_clock::now();
            }
            flashEnd = lockTotals();
            flashT1 = std::chrono::steady_clock::now();
        };
        options.preparePauseMs = 10;
        options.openAllFirst = state.range(1) != 0;
        options.timeout = 60s;

        const double cpu0 = nuvo_bench::ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        // Devices that start as they are opened already flash during the later opens.
        if (!options.openAllFirst) {
            flashStart = ketrion::AccessLockStats{};
            flashT0 = t0;
        }
        const ketrion::ParallelFlashResult result = ketrion::RunParallelFlash(image, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = nuvo_bench::ProcessCpuSeconds() - cpu0;
        state.SetIterationTime(seconds);

        double minRate = 1e9, sumRate = 0;
        for (std::size_t i = 0; i < devices; ++i) {
            const ketrion::DeviceRun& run = result.devices[i];
            if (run.result != ketrion::DeviceResult::kVerified) {
                state.SkipWithError(("device " + run.serial + ": " + run.message).c_str());
                return;
            }
            const double flashing = std::chrono::duration<double>(run.end - run.start).count();
            const double rate = static_cast<double>(kWords) / flashing;
            minRate = std::min(minRate, rate);
            sumRate += rate;
        }
        const ketrion::AccessLockStats whole = lockTotals();
        const uint64_t acquisitions = flashEnd.acquisitions - flashStart->acquisitions;
        const uint64_t waitNs = flashEnd.waitNs - flashStart->waitNs;
        const double flashSeconds = std::chrono::duration<double>(flashT1 - *flashT0).count();
        const double words = static_cast<double>(kWords * devices);
        state.counters["devices"] = static_cast<double>(devices);
        state.counters["words_per_s_min"] = minRate;
        state.counters["words_per_s_mean"] = sumRate / static_cast<double>(devices);
        state.counters["of_ceiling_pct_min"] = 100.0 * minRate / kCeilingWordsPerSecond;
        state.counters["cpu_us_per_word"] = 1e6 * cpu / words;
        state.counters["cpu_cores_busy"] = cpu / seconds;
        state.counters["lock_calls_per_word"] = static_cast<double>(acquisitions) / words;
        state.counters["lock_wait_us_mean"] =
            acquisitions ? 1e-3 * static_cast<double>(waitNs) / static_cast<double>(acquisitions) : 0;
        state.counters["lock_wait_us_per_word"] = 1e-3 * static_cast<double>(waitNs) / words;
        state.counters["lock_wait_pct"] =
            100.0 * 1e-9 * static_cast<double>(waitNs) / (flashSeconds * static_cast<double>(devices));
        // Over the whole run, opens and closes included: one open holds the lock for ~0.2 s.
        state.counters["lock_wait_ms_max_with_open"] = 1e-6 * static_cast<double>(whole.maxWaitNs);
    }
}
BENCHMARK(BM_FlashDevicesAtOnce)
    ->ArgNames({"devices", "open_all_first"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

namespace {

// Time to open and to close N simulated adapters around a one-record update: range(0) adapters,
// range(1) adapters opened and closed at once (1: one after another).
void BM_OpenAndCloseAdapters(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    const auto image = MakeImage(4);
    for (auto _ : state) {
        nuvarosim::MultiFlashRig rig{std::vector<nuvarosim::StationOptions>(devices)};
        ketrion::ParallelFlashOptions options;
        for (std::size_t i = 0; i < devices; ++i) options.adapters.push_back({true, rig.Serial(i)});
        options.preparePauseMs = 0;
        options.timeout = 60s;
        options.openCloseThreads = static_cast<std::size_t>(state.range(1));
        const ketrion::ParallelFlashResult result = ketrion::RunParallelFlash(image, options);
        if (result.worst != ketrion::DeviceResult::kVerified) {
            state.SkipWithError("a device did not end verified");
            return;
        }
        const double open = std::chrono::duration<double>(result.openTime).count();
        const double close = std::chrono::duration<double>(result.closeTime).count();
        state.SetIterationTime(open + close);
        state.counters["open_s"] = open;
        state.counters["close_s"] = close;
        state.counters["open_close_ms_per_adapter"] = 1e3 * (open + close) / static_cast<double>(devices);
    }
}
BENCHMARK(BM_OpenAndCloseAdapters)
    ->ArgNames({"adapters", "at_once"})
    ->ArgsProduct({{8, 32, 64}, {1, 16}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
