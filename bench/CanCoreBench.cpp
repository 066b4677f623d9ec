// Cost per call of the CAN core helpers that programs call per frame or per bit-rate change.
#include <benchmark/benchmark.h>

#include "nuvarolink/BitRate.h"
#include "nuvarolink/CANMsg.h"
#include "nuvarolink/RegisterImages.h"
#include "nuvarolink/Sja1000Timing.h"

namespace {

// Id29 changes on every iteration and is masked to 29 bits, so the call never sees one identifier
// twice running until the counter has gone past 0x1FFFFFFF. DoNotOptimize keeps the whole message
// live as the result.
void BM_CANMsgUpdateFrom29(benchmark::State& state) {
    CANMsg m{};
    m.Extended = 1;
    uint32_t id = 0;
    for (auto _ : state) {
        m.Id29 = id++ & 0x1FFFFFFF;
        CANMsgUpdateFrom29(&m);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_CANMsgUpdateFrom29);

void BM_CANMsg2SJA1000_TX(benchmark::State& state) {
    CANMsg m{};
    m.Extended = 1;
    m.Id11 = 0x48D;
    m.Id18 = 0x5678;
    m.DLC = 8;
    uint8_t out[5];
    for (auto _ : state) {
        CANMsg2SJA1000_TX(m, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CANMsg2SJA1000_TX);

// k steps by 37 modulo 1100, so the argument cycles through 0..1099 (0, 37, 74, … 1073, then 10)
// instead of repeating one constant.
void BM_KBaud2Int(benchmark::State& state) {
    int32_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KBaud2Int(k));
        k = (k + 37) % 1100;
    }
}
BENCHMARK(BM_KBaud2Int);

void BM_SJA1000BaudRate(benchmark::State& state) {
    uint8_t btr0 = 0, btr1 = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SJA1000BaudRate(static_cast<int32_t>(state.range(0)), 16000000, 0, 1, 87.5, &btr0, &btr1));
    }
}
// Each Arg reaches the call as state.range(0); every other argument stays fixed across the three
// runs.
BENCHMARK(BM_SJA1000BaudRate)->Arg(10000)->Arg(250000)->Arg(1000000);

}  // namespace
