// CStopWatch over the platform's high-resolution counter; the arithmetic is overflow-free.
#include "nuvo_base/StopWatch.h"

#include <atomic>

#include "TimeArithmetic.h"
#include "platform/Platform.h"

namespace nuvo_base {
namespace {

// Units per second passed to ScaleCount; kMicrosPerSecond scales counts to millionths of a second.
constexpr std::uint64_t kMillisPerSecond = 1000;
constexpr std::uint64_t kMicrosPerSecond = 1000000;

// atomic_ref lets concurrent Reading calls on one object update latest_ without a mutex; latest_
// must meet atomic_ref's alignment requirement.
std::atomic_ref<std::uint64_t> Atomic(std::uint64_t& value) { return std::atomic_ref<std::uint64_t>(value); }

}  // namespace

CStopWatch::CStopWatch() : start_(0), frequency_(platform::PerformanceFrequency()), latest_(0) {
    start_ = platform::PerformanceCounter();
    latest_ = start_;
}

// other.latest_ is read atomically because another thread may be raising it through Reading at the
// same time.
CStopWatch::CStopWatch(const CStopWatch& other)
    : start_(other.start_),
      frequency_(other.frequency_),
      latest_(std::atomic_ref<const std::uint64_t>(other.latest_).load()) {}

CStopWatch& CStopWatch::operator=(const CStopWatch& other) {
    if (this != &other) {
        start_ = other.start_;
        frequency_ = other.frequency_;
        Atomic(latest_).store(std::atomic_ref<const std::uint64_t>(other.latest_).load());
    }
    return *this;
}

CStopWatch::~CStopWatch() = default;

// The store goes through atomic_ref so that concurrent Reading calls see the new floor.
void CStopWatch::Start() {
    start_ = platform::PerformanceCounter();
    Atomic(latest_).store(start_);
}

// Returns the larger of the counter and the highest value seen so far, so readings never go
// backwards. With latest_ 500 and now 480, it returns 500. With now 520, the compare-exchange
// tries 520; if another thread stored 530 first, seen becomes 530, the loop ends and 530 is
// returned.
std::uint64_t CStopWatch::Reading() {
    const std::uint64_t now = platform::PerformanceCounter();
    std::uint64_t seen = Atomic(latest_).load();
    while (now > seen && !Atomic(latest_).compare_exchange_weak(seen, now)) {
    }
    return now > seen ? now : seen;
}

// A frequency of 0 gives 0.0 rather than a division by zero.
double CStopWatch::GetDuration_S() {
    const std::uint64_t elapsed = Reading() - start_;
    return frequency_ ? static_cast<double>(elapsed) / static_cast<double>(frequency_) : 0.0;
}

// With frequency 10^9 and 2,500,000,000 counts elapsed, ScaleCount gives 2 s × 1000 + 500 = 2500.
std::uint64_t CStopWatch::GetDuration_mS() {
    return ScaleCount(Reading() - start_, frequency_, kMillisPerSecond);
}

std::uint64_t CStopWatch::GetDuration_nS() {
    return ScaleCount(Reading() - start_, frequency_, kMicrosPerSecond);
}

// Scales the whole counter reading, not the time since start_.
std::uint64_t CStopWatch::GetTickCount() { return ScaleCount(Reading(), frequency_, kMicrosPerSecond); }

}  // namespace nuvo_base
