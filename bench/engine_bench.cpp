// Cost of the bootloader engine per 32-bit word: write frame, read-back query and the matching
// echo, with the number of heap allocations the engine makes per word.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "ketrion/BootloaderEngine.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

// The replaced operator new allocates with malloc, so free is the matching release.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using ketrion::BootState;
using ketrion::CBootloaderEngine;

void StartRun(CBootloaderEngine& engine) {
    CANMsg f;
    engine.StartUpdate();
    engine.GetNextFrame(&f);  // request
    engine.GetNextFrame(&f);  // prepare
}

void BM_EngineWord(benchmark::State& state) {
    std::vector<ketrion::FlashRecord> records(4096);
    for (uint32_t i = 0; i < records.size(); ++i) records[i] = {0x400 + 16 * i, 4, {i, 2 * i, 3 * i, 4 * i}};
    CBootloaderEngine engine;
    engine.SetPrepareDelay(0);
    engine.LoadRecords(records);
    StartRun(engine);
    CANMsg write, query, echo;
    uint64_t allocations = 0;
    for (auto _ : state) {
        engine.GetNextFrame(&write);
        engine.GetNextFrame(&query);
        echo = query;
        for (int i = 4; i < 8; ++i) echo.Data[i] = write.Data[i];
        const uint64_t before = g_allocations.load(std::memory_order_relaxed);
        engine.ProcessFrame(&echo);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        if (engine.GetState() == BootState::Reboot) {
            state.PauseTiming();
            engine.GetNextFrame(&write);
            StartRun(engine);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_echo"] =
        benchmark::Counter(static_cast<double>(allocations) / state.iterations());
}
BENCHMARK(BM_EngineWord);

// The same, counting every allocation during the two frames as well (the echo timer is started
// once per word by the query).
void BM_EngineWordAllocations(benchmark::State& state) {
    std::vector<ketrion::FlashRecord> records(1024, ketrion::FlashRecord{0x400, 1, {7, 0, 0, 0}});
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].Address = static_cast<uint32_t>(0x400 + 4 * i);
    CBootloaderEngine engine;
    engine.SetPrepareDelay(0);
    engine.LoadRecords(records);
    StartRun(engine);
    CANMsg write, query;
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        engine.GetNextFrame(&write);
        engine.GetNextFrame(&query);
        query.Data[4] = 7, query.Data[5] = query.Data[6] = query.Data[7] = 0;
        engine.ProcessFrame(&query);
        if (engine.GetState() == BootState::Reboot) {
            engine.GetNextFrame(&write);
            StartRun(engine);
        }
    }
    state.counters["allocs_per_word"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / state.iterations());
}
BENCHMARK(BM_EngineWordAllocations);

}  // namespace
