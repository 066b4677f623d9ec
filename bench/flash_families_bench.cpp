// Words per second per device through each adapter family the update tool speaks: FENTRA,
// GALDIR (a simulated gateway in this process, or nuvaro-sim's gateways in another) and LORNEX;
// 1, 4 and 8 devices through gateways at once; and one device against added network delay.
// Each device sits on its own simulated bus at 250 kbit/s; the preparation pause is shortened.
// For the run across processes start `nuvaro-sim -n 8` and give its gateways in
// NUVARO_SIM_GATEWAYS ("127.0.0.1:40297,127.0.0.1:39927,...").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ketrion/GaldirLink.h"
#include "ketrion/LornexLink.h"
#include "ketrion/ParallelFlash.h"
#include "nuvarosim/GaldirFlashRig.h"
#include "nuvarosim/LornexFlashRig.h"
#include "nuvarosim/MultiFlashRig.h"

namespace {

using namespace std::chrono_literals;

// Each device flashes this many words, and its rate is this count divided by that device's own
// start-to-end span.
constexpr uint32_t kWords = 400;

// Builds four-word records from address 0x400, each record 16 higher than the last: 400 words give
// 100 records at 0x400, 0x410, … Each word is the constant times its 1-based index, wrapping
// modulo 2^32. A count that isn't a multiple of 4 still ends on a full record.
std::vector<ketrion::FlashRecord> MakeImage(uint32_t words) {
    std::vector<ketrion::FlashRecord> records;
    for (uint32_t w = 0; w < words; w += 4) {
        ketrion::FlashRecord r{0x400 + 4 * w, 4, {}};
        for (uint32_t i = 0; i < 4; ++i) r.Words[i] = 0x9E3779B9u * (w + i + 1);
        records.push_back(r);
    }
    return records;
}

// Runs the devices, reports the slowest and the mean words/s; false after an error was set.
void Flash(benchmark::State& state, ketrion::ParallelFlashOptions options) {
    const auto image = MakeImage(kWords);
    // These settings override whatever the caller set, so every run uses the same short pause,
    // timeout and probe.
    options.preparePauseMs = 10;
    options.timeout = 120s;
    // The probe reports every adapter's presence as unknown, whatever name it is given.
    options.probe = [](const std::string&) { return ketrion::AdapterPresence::kUnknown; };
    const auto t0 = std::chrono::steady_clock::now();
    const ketrion::ParallelFlashResult result = ketrion::RunParallelFlash(image, options);
    // The iteration time covers the whole parallel run, opens and closes included, while the
    // counters below use each device's own flashing span.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // Seeded high so the first device's rate replaces it.
    double minRate = 1e9, sumRate = 0;
    for (const ketrion::DeviceRun& run : result.devices) {
        // The first device that did not end verified stops the report; devices after it are not
        // counted.
        if (run.result != ketrion::DeviceResult::kVerified) {
            state.SkipWithError((run.serial + ": " + run.message).c_str());
            return;
        }
        // For example, 400 words over 1.6 s give 250 words/s.
        const double rate = kWords / std::chrono::duration<double>(run.end - run.start).count();
        minRate = std::min(minRate, rate);
        sumRate += rate;
    }
    state.counters["devices"] = static_cast<double>(result.devices.size());
    state.counters["words_per_s_min"] = minRate;
    state.counters["words_per_s_mean"] = sumRate / static_cast<double>(result.devices.size());
}

// range(0): 0 FENTRA, 1 GALDIR in this process, 2 LORNEX; one device.
void BM_FlashThroughFamily(benchmark::State& state) {
    for (auto _ : state) {
        ketrion::ParallelFlashOptions options;
        // Any value other than 0 and 1 falls to the LORNEX case.
        switch (state.range(0)) {
            case 0: {
                // One simulated station; its adapter is chosen by the rig's first serial.
                nuvarosim::MultiFlashRig rig{std::vector<nuvarosim::StationOptions>(1)};
                options.adapters.push_back({true, rig.Serial(0)});
                Flash(state, options);
                break;
            }
            case 1: {
                // The rig is scoped to this case, so its gateway stays up for the whole flash.
                nuvarosim::GaldirFlashRig rig;
                options.adapters.push_back({true, "gateway"});
                const uint16_t port = rig.Port();
                // The link factory ignores the adapter index, so every adapter slot would connect
                // to this single gateway port.
                options.makeLink = [port](std::size_t) {
                    return std::make_unique<ketrion::GaldirLink>(nuvarosim::SimGaldirAdapter::kAddress, port);
                };
                Flash(state, options);
                break;
            }
            default: {
                nuvarosim::LornexFlashRig rig;
                options.adapters.push_back({true, "variant 0"});
                options.makeLink = [](std::size_t) { return std::make_unique<ketrion::LornexLink>(0); };
                Flash(state, options);
                break;
            }
        }
    }
}
BENCHMARK(BM_FlashThroughFamily)
    ->ArgNames({"family"})
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// range(0): devices, each through its own simulated gateway; range(1): added delay each way, ms.
void BM_FlashThroughGateways(benchmark::State& state) {
    const auto devices = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // Each rig stays in this vector until the iteration ends, so its gateway outlives the
        // flash.
        std::vector<std::unique_ptr<nuvarosim::GaldirFlashRig>> rigs;
        std::vector<uint16_t> ports;
        ketrion::ParallelFlashOptions options;
        for (std::size_t i = 0; i < devices; ++i) {
            nuvarosim::GaldirFlashRigOptions rig;
            rig.network.delay = std::chrono::milliseconds(state.range(1));
            rigs.push_back(std::make_unique<nuvarosim::GaldirFlashRig>(rig));
            ports.push_back(rigs.back()->Port());
            // Each adapter is named by its gateway's port.
            options.adapters.push_back({true, std::to_string(ports.back())});
        }
        // Captures the ports by reference, which stays valid because the flash finishes inside
        // this iteration; index i pairs adapter i with gateway i.
        options.makeLink = [&ports](std::size_t i) {
            return std::make_unique<ketrion::GaldirLink>(nuvarosim::SimGaldirAdapter::kAddress, ports[i]);
        };
        Flash(state, options);
    }
}
// Added delay is measured with a single device only; several devices run without it.
BENCHMARK(BM_FlashThroughGateways)
    ->ArgNames({"devices", "delay_ms"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({1, 5})
    ->Args({1, 20})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// range(0): devices through nuvaro-sim's gateways in another process.
void BM_FlashAcrossProcesses(benchmark::State& state) {
    const char* list = std::getenv("NUVARO_SIM_GATEWAYS");
    std::vector<std::pair<std::array<uint8_t, 4>, uint16_t>> gateways;
    // Splits the list on commas; an unset variable gives an empty list and so the skip below.
    for (std::string text = list != nullptr ? list : ""; !text.empty();) {
        const std::size_t comma = text.find(',');
        const std::string one = text.substr(0, comma);
        text = comma == std::string::npos ? "" : text.substr(comma + 1);
        // The port is the text after the last colon. The host part is ignored and every gateway is
        // taken as 127.0.0.1. Entries without a colon are dropped, and atoi turns a non-numeric
        // port into 0.
        const std::size_t colon = one.rfind(':');
        if (colon == std::string::npos) continue;
        gateways.push_back({{127, 0, 0, 1}, static_cast<uint16_t>(std::atoi(one.c_str() + colon + 1))});
    }
    const auto devices = static_cast<std::size_t>(state.range(0));
    // Checked once before the loop, so too few gateways skip the benchmark without running any
    // iteration.
    if (gateways.size() < devices) {
        state.SkipWithError("start nuvaro-sim -n 8 and set NUVARO_SIM_GATEWAYS to its gateways");
        return;
    }
    for (auto _ : state) {
        ketrion::ParallelFlashOptions options;
        for (std::size_t i = 0; i < devices; ++i)
            options.adapters.push_back({true, std::to_string(gateways[i].second)});
        // Only the first `devices` gateways are used, in the order they were listed.
        options.makeLink = [&gateways](std::size_t i) {
            return std::make_unique<ketrion::GaldirLink>(gateways[i].first, gateways[i].second);
        };
        Flash(state, options);
    }
}
BENCHMARK(BM_FlashAcrossProcesses)
    ->ArgNames({"devices"})
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
