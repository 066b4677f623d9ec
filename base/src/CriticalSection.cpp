// CCriticalSection: recursive in-process lock; Wait acquires by polling TryLock.
#include "nuvo_base/CriticalSection.h"

#include "platform/Platform.h"

namespace nuvo_base {
namespace {
constexpr std::uint32_t kWaitPollMs = 1;
}

CCriticalSection::CCriticalSection() : section_{} { platform::CriticalSectionInit(section_); }

CCriticalSection::~CCriticalSection() { platform::CriticalSectionDestroy(section_); }

void CCriticalSection::Lock() { platform::CriticalSectionEnter(section_); }

bool CCriticalSection::TryLock() { return platform::CriticalSectionTryEnter(section_); }

void CCriticalSection::Unlock() { platform::CriticalSectionLeave(section_); }

void CCriticalSection::Wait() {
  // Through the virtual table, so a derived class decides what "available" means.
    while (!TryLock()) platform::SleepMilliseconds(kWaitPollMs);
}

}  // namespace nuvo_base
