// A BRIVEL send and receive through the NUVARO_ dispatch pointers beside the same calls made
// directly, and formatting and parsing of log lines as nuvaro-dump writes and nuvaro-send reads
// them (the tools' own work per frame). Run: bench_dispatch_tools --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "CanLogLine.h"
#include "nuvarolink/Brivel.h"
#include "nuvarolink/DispatchLayer.h"

namespace {

using nuvaro::tools::FormatLogLine;
using nuvaro::tools::LogRecord;
using nuvaro::tools::ParseLogLine;

constexpr int kBurst = 64;

// Even i gives a standard frame and odd i an extended one. Id29 is Id11 shifted left 18 plus Id18,
// or just Id11 for a standard frame. For i = 3: Id11 0x103, Id18 0x1237, DLC 3, data bytes 24..31.
// DLC cycles through 0..8.
CANMsg Frame(int i) {
    CANMsg m{};
    m.Extended = i % 2;
    m.Id11 = static_cast<uint16_t>(0x100 + i);
    m.Id18 = m.Extended ? 0x1234u + static_cast<uint32_t>(i) : 0;
    m.Id29 = m.Extended ? (uint32_t{m.Id11} << 18) + m.Id18 : m.Id11;
    m.DLC = static_cast<uint8_t>(i % 9);
    for (int b = 0; b < 8; ++b) m.Data[b] = static_cast<uint8_t>(i * 8 + b);
    return m;
}

void BM_BrivelDirect(benchmark::State& state) {
    BRIVEL_Open();
    const CANMsg m = Frame(3);
    CANMsg got{};
    for (auto _ : state) {
        // Queues 64 frames, then takes 64 out, so each iteration moves kBurst frames each way.
        // Return values are not checked.
        for (int i = 0; i < kBurst; ++i) BRIVEL_SendCANMessage(m);
        for (int i = 0; i < kBurst; ++i) BRIVEL_GetCANMessage(&got);
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    BRIVEL_Close();
}
BENCHMARK(BM_BrivelDirect);

void BM_BrivelThroughDispatchPointers(benchmark::State& state) {
    // Prepare comes before Open, and Close after the loop. The timed sends and receives then run
    // against the opened BRIVEL interface.
    NUVARO_Prepare();
    NUVARO_Open(BRIVEL_INTERFACE, CAN_SPEED_500, nullptr);
    const CANMsg m = Frame(3);
    CANMsg got{};
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) NUVARO_SendCANMessage(m);
        for (int i = 0; i < kBurst; ++i) NUVARO_GetCANMessage(&got);
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    NUVARO_Close();
}
BENCHMARK(BM_BrivelThroughDispatchPointers);

void BM_FormatLogLine(benchmark::State& state) {
    std::vector<LogRecord> records;
    // Records are built once outside the timed loop. The byte sum keeps every formatted line in
    // use, so formatting cannot be dropped.
    for (int i = 0; i < kBurst; ++i) records.push_back({1700000000 + i, 123456, "can0", Frame(i)});
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& r : records) bytes += FormatLogLine(r).size();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_FormatLogLine);

void BM_ParseLogLine(benchmark::State& state) {
    std::vector<std::string> lines;
    for (int i = 0; i < kBurst; ++i)
        lines.push_back(FormatLogLine({1700000000 + i, 123456, "can0", Frame(i)}));
    std::string error;
    for (auto _ : state) {
        for (const auto& line : lines) benchmark::DoNotOptimize(ParseLogLine(line, error));
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_ParseLogLine);

}  // namespace
