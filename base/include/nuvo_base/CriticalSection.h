// CCriticalSection: a recursive lock for mutual exclusion inside one process. Derived classes
// (and users that embed it by value) rely on its layout and on the order of its virtuals.
#pragma once

#include "nuvo_base/Export.h"

namespace nuvo_base {

// Room for the operating system's lock object, kept by value: the class keeps one size and
// layout that derived classes and embedding users are compiled against, and never allocates.
struct CriticalSectionStorage {
    alignas(8) unsigned char bytes[48];
};

class NUVO_BASE_API CCriticalSection {
public:
    CCriticalSection();
    virtual ~CCriticalSection();

  // Enters; the owning thread may enter again and must leave as often.
    virtual void Lock();
  // Enters only if the section is free (or already ours); never blocks.
    virtual bool TryLock();
    virtual void Unlock();
  // Polls TryLock (through the virtual table) once per millisecond until it succeeds.
    virtual void Wait();

    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

private:
    CriticalSectionStorage section_;
};

}  // namespace nuvo_base
