// CBarrier over a platform mutex and two semaphores used as alternating gates: a thread that
// leaves one meeting and enters the next at once waits at the other gate, so it cannot take a
// unit meant for a slower thread of the meeting before.
#include "nuvo_base/Barrier.h"

#include "Diagnostics.h"

namespace nuvo_base {
namespace {

constexpr std::int32_t kMaximumCount = 0x7FFFFFFF;

std::uint32_t Clamped(unsigned int count) {
  return count > static_cast<unsigned int>(kMaximumCount) ? static_cast<std::uint32_t>(kMaximumCount) : count;
}

}  // namespace

CBarrier::CBarrier(unsigned int threads)
    : count(Clamped(threads)), remaining(static_cast<std::int32_t>(count)), mutex(nullptr), gates{nullptr, nullptr} {
  mutex = platform::CreateMutexObject(nullptr, nullptr);
  if (!mutex) Report("CBarrier::CBarrier() failed");
  for (Handle& gate : gates) {
    gate = platform::CreateSemaphoreObject(0, kMaximumCount, nullptr, nullptr);
    if (!gate) Report("CBarrier::CBarrier() failed");
  }
}

CBarrier::~CBarrier() {
  if (mutex && !platform::CloseObjectHandle(mutex)) Report("CBarrier::~CBarrier() failed");
  for (Handle gate : gates)
    if (gate && !platform::CloseObjectHandle(gate)) Report("CBarrier::~CBarrier() failed");
}

void CBarrier::Enter(unsigned int threads) {
  // Under the lock: written outside it, the counter would race with threads arriving now.
  if (platform::WaitForObject(mutex, platform::kWaitForever) != platform::WaitStatus::Signalled)
    Report("CBarrier::Enter() failed");
  count = Clamped(threads);
  remaining = static_cast<std::int32_t>(count);
  if (!platform::ReleaseMutexObject(mutex)) Report("CBarrier::Enter() failed");
  Enter();
}

void CBarrier::Enter() {
  if (platform::WaitForObject(mutex, platform::kWaitForever) != platform::WaitStatus::Signalled)
    Report("CBarrier::Enter() failed");
  const bool positive = remaining > 0;
  remaining += positive ? -1 : 1;
  Handle gate = gates[positive ? 1 : 0];
  if (remaining != 0) {
    if (!platform::ReleaseMutexObject(mutex)) Report("CBarrier::Enter() failed");
    if (platform::WaitForObject(gate, platform::kWaitForever) != platform::WaitStatus::Signalled)
      Report("CBarrier::Enter() failed");
    return;
  }
  // The last one: the next meeting counts the other way, at the other gate.
  const std::int32_t others = static_cast<std::int32_t>(count) - 1;
  remaining = positive ? -static_cast<std::int32_t>(count) : static_cast<std::int32_t>(count);
  if (!platform::ReleaseMutexObject(mutex)) Report("CBarrier::Enter() failed");
  // A meeting of one has nobody to wake (and a release of 0 units would be refused).
  if (others > 0 && !platform::ReleaseSemaphoreObject(gate, others, nullptr)) Report("CBarrier::Enter() failed");
}

}  // namespace nuvo_base
