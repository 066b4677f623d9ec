// Timing of NuvoCore's timer, events and thread stop. The latency benchmarks report their
// figures as counters (milliseconds or microseconds) rather than as iteration times:
//   TimerPeriodic1ms:  mean period, merged expiries and lateness of a 1 ms periodic timer
//   EventWakeUp:       Set -> waiting thread running again, median and 99th percentile
//   TerminateCooperative: Terminate(true, 5000) of a thread sleeping 1 ms per turn
//   BarrierMeeting:    one meeting of 4 threads at a CBarrier (time per meeting)
//   StopWatchReading:  one GetDuration_nS of a CStopWatch
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "nuvo_base/NuvoCore.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes values by copy, so sorting leaves the caller's vector alone. The index is floor(fraction ×
// (n−1)) with no interpolation: for 3000 values, 0.5 picks index 1499 and 0.99 picks index 2969. A
// fraction of 1.0 gives the maximum. values must not be empty, since size() − 1 would wrap.
double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void TimerPeriodic1ms(benchmark::State& state) {
    constexpr int kTicks = 3000;
    constexpr double kPeriodMs = 1.0;
    for (auto _ : state) {
        nuvo_base::CTimer timer(1);
        std::vector<Clock::time_point> wakes;
        wakes.reserve(kTicks);
        const Clock::time_point start = Clock::now();
        timer.Start(nuvo_base::ePeriodic);
        for (int i = 0; i < kTicks; ++i) {
            // A failed wait marks the run as errored, but the loop still records the wake-up, so
            // all kTicks stamps are always present.
            if (timer.WaitForTimerEvent(1000) != eWaitSignalled) state.SkipWithError("timer did not fire");
            wakes.push_back(Clock::now());
        }
        timer.Stop();
    // Expiries that find the event still signalled merge into one wake-up, so a wake-up is
    // late relative to the last ideal tick before it (start + k periods).
        std::vector<double> lateness;
        lateness.reserve(kTicks);
        for (const Clock::time_point& wake : wakes) {
            const double sinceStart = std::chrono::duration<double, std::milli>(wake - start).count();
            // Rounds down to whole periods, with at least one, because no tick lies before start +
            // 1 period. A wake at 4.3 ms gives lastTick 4.0 and lateness 0.3. A wake at 0.8 ms
            // gives lastTick 1.0 and lateness −0.2.
            const double lastTick = std::max(1.0, std::floor(sinceStart / kPeriodMs)) * kPeriodMs;
            lateness.push_back(sinceStart - lastTick);
        }
        const double span = std::chrono::duration<double, std::milli>(wakes.back() - wakes.front()).count();
        state.counters["mean_period_ms"] = span / (kTicks - 1);
        // Whole periods in the span, minus the kTicks−1 wake intervals seen. For example, a span
        // of 3001.2 ms rounds to 3001, minus 2999, giving 2 merged expiries. It is clamped at
        // zero.
        state.counters["merged_ticks"] = std::max(0.0, std::round(span / kPeriodMs) - (kTicks - 1));
        state.counters["lateness_median_ms"] = Percentile(lateness, 0.5);
        state.counters["lateness_p99_ms"] = Percentile(lateness, 0.99);
    }
}
BENCHMARK(TimerPeriodic1ms)->Iterations(1)->Unit(benchmark::kMillisecond);

void EventWakeUp(benchmark::State& state) {
    constexpr int kRounds = 5000;
    for (auto _ : state) {
        nuvo_base::CEvent go;
        nuvo_base::CEvent ready;
        // Holds clock ticks of the waiter's wake-up. 0 means no stamp yet, so the main loop spins
        // while it reads 0, and the waiter spins until the main loop resets it to 0. That reset
        // lets the waiter start the next round, and no stamp is overwritten or read twice.
        std::atomic<Clock::rep> wokenAt{0};
        std::thread waiter([&] {
            for (int i = 0; i < kRounds; ++i) {
                ready.Set();
                go.Wait(nuvo_base::kInfinite);
                wokenAt.store(Clock::now().time_since_epoch().count());
                while (wokenAt.load() != 0) std::this_thread::yield();
            }
        });
        std::vector<double> latencies;
        latencies.reserve(kRounds);
        for (int i = 0; i < kRounds; ++i) {
            ready.Wait(nuvo_base::kInfinite);
            // The 50 µs pause makes it likely the waiter is already blocked in go.Wait. Otherwise
            // the measured time would not include a real wake-up.
            std::this_thread::sleep_for(std::chrono::microseconds(50));  // let it block in Wait
            const Clock::rep setAt = Clock::now().time_since_epoch().count();
            go.Set();
            Clock::rep woke = 0;
            while ((woke = wokenAt.load()) == 0) std::this_thread::yield();
            latencies.push_back(
                std::chrono::duration<double, std::micro>(Clock::duration(woke - setAt)).count());
            // Clearing the stamp both ends this round and releases the waiter's spin.
            wokenAt.store(0);
        }
        waiter.join();
        state.counters["median_us"] = Percentile(latencies, 0.5);
        state.counters["p99_us"] = Percentile(latencies, 0.99);
    }
}
BENCHMARK(EventWakeUp)->Iterations(1)->Unit(benchmark::kMillisecond);

// Checks the exit event between 1 ms sleeps, so a cooperative stop is seen within about one sleep.
int SleepsOneMsPerTurn(nuvo_base::CThreadInfo* info) {
    while (!nuvo_base::ExitEventSignalled(info)) nuvo_base::CThread::Sleep(1);
    return 0;
}

void TerminateCooperative(benchmark::State& state) {
    constexpr int kRounds = 100;
    for (auto _ : state) {
        std::vector<double> durations;
        for (int i = 0; i < kRounds; ++i) {
            nuvo_base::CThread thread(&SleepsOneMsPerTurn, nullptr, false, nullptr, nullptr);
            thread.Start();
            // The 3 ms pause lets the thread reach its sleep loop before the timed Terminate.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const Clock::time_point begin = Clock::now();
            thread.Terminate(true, 5000);
            durations.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        }
        state.counters["median_ms"] = Percentile(durations, 0.5);
        // With fraction 1.0, Percentile returns the last sorted element: the slowest of the 100
        // stops.
        state.counters["max_ms"] = Percentile(durations, 1.0);
    }
}
BENCHMARK(TerminateCooperative)->Iterations(1)->Unit(benchmark::kMillisecond);

void EventSetWaitUncontended(benchmark::State& state) {
    nuvo_base::CEvent event;
    for (auto _ : state) {
        event.Set();
        benchmark::DoNotOptimize(event.Wait(0));
    }
}
BENCHMARK(EventSetWaitUncontended);

void CriticalSectionLockUnlock(benchmark::State& state) {
    nuvo_base::CCriticalSection section;
    for (auto _ : state) {
        section.Lock();
        section.Unlock();
    }
}
BENCHMARK(CriticalSectionLockUnlock);

void NamedEventOpenClose(benchmark::State& state) {
    // Adding the process id keeps concurrent runs in different processes from opening the same
    // named event.
    const std::string name = "bench.open." + std::to_string(::getpid());
    for (auto _ : state) {
        nuvo_base::CEvent event(false, false, &name);
        benchmark::DoNotOptimize(event.GetHandle());
    }
}
BENCHMARK(NamedEventOpenClose);

void BarrierMeeting(benchmark::State& state) {
    constexpr unsigned int kThreads = 4;
    nuvo_base::CBarrier barrier(kThreads);
  // The meeting after which the others stop; set before that meeting begins.
    std::atomic<long> lastMeeting{-1};
    std::vector<std::thread> others;
    for (unsigned int i = 1; i < kThreads; ++i) {
        others.emplace_back([&] {
            for (long meeting = 1;; ++meeting) {
                barrier.Enter();
                if (meeting == lastMeeting.load()) break;
            }
        });
    }
    long meetings = 0;
    for (auto _ : state) {
        barrier.Enter();
        ++meetings;
    }
    // With 1000 timed meetings, lastMeeting becomes 1001 and the extra Enter is meeting 1001. Each
    // other thread sees the match after that meeting and leaves. The store comes before the Enter,
    // so the others read it only once the final meeting releases them.
    lastMeeting = meetings + 1;
    barrier.Enter();
    for (std::thread& other : others) other.join();
}
// Real time is used because the main thread spends most of each iteration blocked in Enter, where
// CPU time would understate the cost.
BENCHMARK(BarrierMeeting)->UseRealTime();

void StopWatchReading(benchmark::State& state) {
    nuvo_base::CStopWatch watch;
    for (auto _ : state) benchmark::DoNotOptimize(watch.GetDuration_nS());
}
BENCHMARK(StopWatchReading);

}  // namespace

BENCHMARK_MAIN();
