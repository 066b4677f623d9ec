// Holds a CCriticalSection for a scope: entered on construction, left on destruction, also when
// the scope is left early or unwound (a killed thread's waits unwind its stack), so no path leaves
// the section held. The one scoped hold that NuvoCore and its users share.
#pragma once

#include "nuvo_base/CriticalSection.h"

namespace nuvo_base {

class SectionGuard {
public:
    explicit SectionGuard(CCriticalSection& section) : section_(section) { section_.Lock(); }
    ~SectionGuard() { section_.Unlock(); }
    SectionGuard(const SectionGuard&) = delete;
    SectionGuard& operator=(const SectionGuard&) = delete;

private:
    CCriticalSection& section_;
};

}  // namespace nuvo_base
