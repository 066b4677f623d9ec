// CStopWatch over the platform's high-resolution counter; the arithmetic is overflow-free.
#include "nuvo_base/StopWatch.h"

#include <atomic>

#include "TimeArithmetic.h"
#include "platform/Platform.h"

namespace nuvo_base {
namespace {

constexpr std::uint64_t kMillisPerSecond = 1000;
constexpr std::uint64_t kMicrosPerSecond = 1000000;

std::atomic_ref<std::uint64_t> Atomic(std::uint64_t& value) { return std::atomic_ref<std::uint64_t>(value); }

}  // namespace

CStopWatch::CStopWatch() : start(0), frequency(platform::PerformanceFrequency()), latest(0) {
  start = platform::PerformanceCounter();
  latest = start;
}

CStopWatch::CStopWatch(const CStopWatch& other)
    : start(other.start), frequency(other.frequency),
      latest(std::atomic_ref<const std::uint64_t>(other.latest).load()) {}

CStopWatch& CStopWatch::operator=(const CStopWatch& other) {
  if (this != &other) {
    start = other.start;
    frequency = other.frequency;
    Atomic(latest).store(std::atomic_ref<const std::uint64_t>(other.latest).load());
  }
  return *this;
}

CStopWatch::~CStopWatch() = default;

void CStopWatch::Start() {
  start = platform::PerformanceCounter();
  Atomic(latest).store(start);
}

std::uint64_t CStopWatch::Reading() {
  const std::uint64_t now = platform::PerformanceCounter();
  std::uint64_t seen = Atomic(latest).load();
  while (now > seen && !Atomic(latest).compare_exchange_weak(seen, now)) {
  }
  return now > seen ? now : seen;
}

double CStopWatch::GetDuration_S() {
  const std::uint64_t elapsed = Reading() - start;
  return frequency ? static_cast<double>(elapsed) / static_cast<double>(frequency) : 0.0;
}

std::uint64_t CStopWatch::GetDuration_mS() { return ScaleCount(Reading() - start, frequency, kMillisPerSecond); }

std::uint64_t CStopWatch::GetDuration_nS() { return ScaleCount(Reading() - start, frequency, kMicrosPerSecond); }

std::uint64_t CStopWatch::GetTickCount() { return ScaleCount(Reading(), frequency, kMicrosPerSecond); }

}  // namespace nuvo_base
