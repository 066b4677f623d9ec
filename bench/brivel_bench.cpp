// Send+receive throughput of the loop-back adapter, in one thread and with one sender and one
// receiver thread, each beside the same work on a plain std::deque + std::mutex queue that also
// allocates one record per frame (with a condition variable where a receiver has to sleep).
// On a busy machine compare interleaved repetitions:
//   bench_brivel --benchmark_enable_random_interleaving=true --benchmark_repetitions=12
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "nuvarolink/Brivel.h"
#include "nuvo_base/CriticalSection.h"

namespace {

constexpr int kBurst = 64;             // frames queued before they are taken out again
constexpr int kStreamFrames = 100000;  // frames per iteration of the two-thread runs

constexpr int kFrameRing = 64;

// Callers send frames they already hold in memory; building each one inside the timed loop
// would mostly measure the stores of that building.
struct FrameRing {
    FrameRing() {
        for (int i = 0; i < kFrameRing; ++i) {
            frames[i].Id11 = uint16_t(0x100 + i);
            frames[i].Id29 = frames[i].Id11;
            frames[i].DLC = 8;
            frames[i].Data[0] = uint8_t(i);
        }
    }
    CANMsg frames[kFrameRing]{};
};
const FrameRing gRing;

const CANMsg& Frame(uint32_t i) { return gRing.frames[i % kFrameRing]; }

// The baseline: what a minimal thread-safe frame queue costs.
class BaselineQueue {
public:
    void Push(const CANMsg& m) {
        auto record = std::make_unique<CANMsg>(m);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(std::move(record));
        }
        ready_.notify_one();
    }
    bool Pop(CANMsg* out) {
        std::unique_ptr<CANMsg> record;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (records_.empty()) return false;
            record = std::move(records_.front());
            records_.pop_front();
        }
        *out = *record;
        return true;
    }
    void WaitForRecord() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !records_.empty(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<CANMsg>> records_;
};

// The baseline's one-thread work under the lock the adapter uses, to tell the lock's share of
// the difference from the adapter's own.
class CriticalSectionQueue {
public:
    void Push(const CANMsg& m) {
        auto record = std::make_unique<CANMsg>(m);
        lock_.Lock();
        records_.push_back(std::move(record));
        lock_.Unlock();
    }
    bool Pop(CANMsg* out) {
        lock_.Lock();
        if (records_.empty()) {
            lock_.Unlock();
            return false;
        }
        std::unique_ptr<CANMsg> record = std::move(records_.front());
        records_.pop_front();
        lock_.Unlock();
        *out = *record;
        return true;
    }

private:
    nuvo_base::CCriticalSection lock_;
    std::deque<std::unique_ptr<CANMsg>> records_;
};

// The loop-back adapter behind the same calls as the queues above; open while it exists.
class BrivelQueue {
public:
    BrivelQueue() { BRIVEL_Open(); }
    ~BrivelQueue() { BRIVEL_Close(); }
    BrivelQueue(const BrivelQueue&) = delete;
    BrivelQueue& operator=(const BrivelQueue&) = delete;
    // The queue is bounded: a sender ahead of its receiver by the whole limit tries again.
    void Push(const CANMsg& m) {
        while (!BRIVEL_SendCANMessage(m)) std::this_thread::yield();
    }
    bool Pop(CANMsg* out) { return BRIVEL_GetCANMessage(out); }
    void WaitForRecord() { BRIVEL_WaitForRxMessage(100); }
};

// One frame in and straight out again.
template <class Queue>
void OneThreadPair(benchmark::State& state) {
    Queue queue;
    CANMsg out{};
    uint32_t i = 0;
    for (auto _ : state) {
        queue.Push(Frame(i++));
        queue.Pop(&out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// kBurst frames in, then all of them out.
template <class Queue>
void OneThreadBurst(benchmark::State& state) {
    Queue queue;
    CANMsg out{};
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) queue.Push(Frame(i));
        for (int i = 0; i < kBurst; ++i) queue.Pop(&out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

// One thread sends kStreamFrames frames while another takes them out, sleeping when empty.
template <class Queue>
void SenderAndReceiver(benchmark::State& state) {
    Queue queue;
    for (auto _ : state) {
        std::thread receiver([&queue] {
            CANMsg out{};
            for (int got = 0; got < kStreamFrames;) {
                if (queue.Pop(&out)) {
                    ++got;
                } else {
                    queue.WaitForRecord();
                }
            }
        });
        for (int i = 0; i < kStreamFrames; ++i) queue.Push(Frame(i));
        receiver.join();
    }
    state.SetItemsProcessed(state.iterations() * kStreamFrames);
}

void BM_Brivel_OneThread_Pair(benchmark::State& state) { OneThreadPair<BrivelQueue>(state); }
void BM_Baseline_OneThread_Pair(benchmark::State& state) { OneThreadPair<BaselineQueue>(state); }
void BM_CriticalSectionQueue_OneThread_Pair(benchmark::State& state) {
    OneThreadPair<CriticalSectionQueue>(state);
}
void BM_Brivel_OneThread_Burst(benchmark::State& state) { OneThreadBurst<BrivelQueue>(state); }
void BM_Baseline_OneThread_Burst(benchmark::State& state) { OneThreadBurst<BaselineQueue>(state); }
void BM_CriticalSectionQueue_OneThread_Burst(benchmark::State& state) {
    OneThreadBurst<CriticalSectionQueue>(state);
}
void BM_Brivel_SenderAndReceiver(benchmark::State& state) { SenderAndReceiver<BrivelQueue>(state); }
void BM_Baseline_SenderAndReceiver(benchmark::State& state) { SenderAndReceiver<BaselineQueue>(state); }

}  // namespace

BENCHMARK(BM_Brivel_OneThread_Pair);
BENCHMARK(BM_Baseline_OneThread_Pair);
BENCHMARK(BM_CriticalSectionQueue_OneThread_Pair);
BENCHMARK(BM_Brivel_OneThread_Burst);
BENCHMARK(BM_Baseline_OneThread_Burst);
BENCHMARK(BM_CriticalSectionQueue_OneThread_Burst);
BENCHMARK(BM_Brivel_SenderAndReceiver)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_SenderAndReceiver)->Unit(benchmark::kMillisecond)->UseRealTime();
