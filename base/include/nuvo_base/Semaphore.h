// CSemaphore: a counting semaphore (maximum 0x7FFFFFFF), optionally shared between processes
// by name (kernel name "base::CSemaphore" + the caller's name).
#pragma once

#include <string>

#include "nuvo_base/Export.h"
#include "nuvo_base/Handle.h"
#include "nuvo_base/WaitResult.h"

namespace nuvo_base {

class NUVO_BASE_API CSemaphore {
public:
    CSemaphore(int initialCount = 1, const std::string* name = nullptr, bool* alreadyExists = nullptr);
    ~CSemaphore();  // not virtual: no virtual table in the layout callers are compiled against

    EWaitResult Wait(unsigned int milliseconds);
  // Returns count units; the result is the count before the release.
    int Release(int count);

    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

private:
    Handle handle_;
};

}  // namespace nuvo_base
