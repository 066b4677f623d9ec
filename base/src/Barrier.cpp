// CBarrier over a platform mutex and two semaphores used as alternating gates: a thread that
// leaves one meeting and enters the next at once waits at the other gate, so it cannot take a
// unit meant for a slower thread of the meeting before.
#include "nuvo_base/Barrier.h"

#include "Diagnostics.h"

namespace nuvo_base {
namespace {

constexpr std::int32_t kMaximumCount = 0x7FFFFFFF;

std::uint32_t Clamped(unsigned int count) {
    return count > static_cast<unsigned int>(kMaximumCount) ? static_cast<std::uint32_t>(kMaximumCount)
                                                            : count;
}

}  // namespace

CBarrier::CBarrier(unsigned int threads)
    : count_(Clamped(threads)),
      remaining_(static_cast<std::int32_t>(count_)),
      mutex_(nullptr),
      gates_{nullptr, nullptr} {
    mutex_ = platform::CreateMutexObject(nullptr, nullptr);
    if (!mutex_) Report("CBarrier::CBarrier() failed");
    for (Handle& gate : gates_) {
        gate = platform::CreateSemaphoreObject(0, kMaximumCount, nullptr, nullptr);
        if (!gate) Report("CBarrier::CBarrier() failed");
    }
}

CBarrier::~CBarrier() {
    if (mutex_ && !platform::CloseObjectHandle(mutex_)) Report("CBarrier::~CBarrier() failed");
    for (Handle gate : gates_)
        if (gate && !platform::CloseObjectHandle(gate)) Report("CBarrier::~CBarrier() failed");
}

void CBarrier::Enter(unsigned int threads) {
  // Under the lock: written outside it, the counter would race with threads arriving now.
    if (platform::WaitForObject(mutex_, platform::kWaitForever) != platform::WaitStatus::kSignalled)
        Report("CBarrier::Enter() failed");
    count_ = Clamped(threads);
    remaining_ = static_cast<std::int32_t>(count_);
    if (!platform::ReleaseMutexObject(mutex_)) Report("CBarrier::Enter() failed");
    Enter();
}

void CBarrier::Enter() {
    if (platform::WaitForObject(mutex_, platform::kWaitForever) != platform::WaitStatus::kSignalled)
        Report("CBarrier::Enter() failed");
    const bool positive = remaining_ > 0;
    remaining_ += positive ? -1 : 1;
    Handle gate = gates_[positive ? 1 : 0];
    if (remaining_ != 0) {
        if (!platform::ReleaseMutexObject(mutex_)) Report("CBarrier::Enter() failed");
        if (platform::WaitForObject(gate, platform::kWaitForever) != platform::WaitStatus::kSignalled)
            Report("CBarrier::Enter() failed");
        return;
    }
  // The last one: the next meeting counts the other way, at the other gate.
    const std::int32_t others = static_cast<std::int32_t>(count_) - 1;
    remaining_ = positive ? -static_cast<std::int32_t>(count_) : static_cast<std::int32_t>(count_);
    if (!platform::ReleaseMutexObject(mutex_)) Report("CBarrier::Enter() failed");
  // A meeting of one has nobody to wake (and a release of 0 units would be refused).
    if (others > 0 && !platform::ReleaseSemaphoreObject(gate, others, nullptr))
        Report("CBarrier::Enter() failed");
}

}  // namespace nuvo_base
