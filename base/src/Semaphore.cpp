// CSemaphore over the platform layer's counting semaphores; named ones are shared between
// processes.
#include "nuvo_base/Semaphore.h"

#include "Diagnostics.h"

namespace nuvo_base {
namespace {
// No separator: name "Jobs" gives kernel name "base::CSemaphoreJobs", unlike the CMutex prefix.
constexpr char kSemaphoreNamePrefix[] = "base::CSemaphore";
// The highest count every semaphore made here may hold.
constexpr std::int32_t kMaximumCount = 0x7FFFFFFF;
// What Release returns when nothing was released; no real count is negative.
constexpr int kReleaseFailed = -1;
}  // namespace

CSemaphore::CSemaphore(int initialCount, const std::string* name, bool* alreadyExists) : handle_(nullptr) {
    // Cleared on both paths, so the already-exists test on the named path reads only the create
    // call.
    platform::SetLastError(platform::kErrorSuccess);
    if (name) {
        const std::string fullName = kSemaphoreNamePrefix + *name;
        handle_ = platform::CreateSemaphoreObject(initialCount, kMaximumCount, &fullName, nullptr);
        if (!handle_) Report("CSemaphore::CSemaphore() failed");
        if (alreadyExists) *alreadyExists = platform::GetLastError() == platform::kErrorAlreadyExists;
    } else {
        handle_ = platform::CreateSemaphoreObject(initialCount, kMaximumCount, nullptr, nullptr);
        if (!handle_) Report("CSemaphore::CSemaphore() failed");
        // An unnamed semaphore is always new.
        if (alreadyExists) *alreadyExists = false;
    }
}

CSemaphore::~CSemaphore() {
    if (handle_ && !platform::CloseObjectHandle(handle_)) Report("CSemaphore::~CCSemaphore() failed");
}

// Each eWaitSignalled takes one unit, which a Release must give back.
EWaitResult CSemaphore::Wait(unsigned int milliseconds) {
    switch (platform::WaitForObject(handle_, milliseconds)) {
        case platform::WaitStatus::kSignalled: return eWaitSignalled;
        case platform::WaitStatus::kTimeout: return eWaitTimeout;
        // The error code is not appended here, unlike CEvent::Wait.
        default: Report("CSemaphore::Wait() failed"); return eWaitFailed;
    }
}

int CSemaphore::Release(int count) {
    std::int32_t previous = 0;
    // Example: with count 2, Release(3) returns 2 and leaves 5.
    if (platform::ReleaseSemaphoreObject(handle_, count, &previous)) return previous;
    Report("CSemaphore::~Release() failed");
    // Callers must test for -1 before using the result as a count.
    return kReleaseFailed;
}

}  // namespace nuvo_base
