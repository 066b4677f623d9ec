// CMutex over the platform layer's robust mutexes; named mutexes are shared between processes.
#include "nuvo_base/Mutex.h"

#include "Diagnostics.h"

namespace nuvo_base {
namespace {
// Joined to the caller's name: "Log" gives "base::CMutex::Log".
constexpr char kMutexNamePrefix[] = "base::CMutex::";
}

CMutex::CMutex(const std::string* name, bool* alreadyExists) : handle_(nullptr) {
    if (name) {
        const std::string fullName = kMutexNamePrefix + *name;
        // Cleared on this path only, right before the create call, so the already-exists test
        // reads just that call's result.
        platform::SetLastError(platform::kErrorSuccess);
        handle_ = platform::CreateMutexObject(&fullName, nullptr);
        if (!handle_) Report("CMutex::CMutex() failed");
        if (alreadyExists) *alreadyExists = platform::GetLastError() == platform::kErrorAlreadyExists;
    } else {
        handle_ = platform::CreateMutexObject(nullptr, nullptr);
        if (!handle_) Report("CMutex::CMutex() failed");
        // An unnamed mutex is always new.
        if (alreadyExists) *alreadyExists = false;
    }
}

CMutex::~CMutex() {
    if (handle_ && !platform::CloseObjectHandle(handle_)) Report("CMutex::~CMutex() failed");
}

// The mutex is recursive, so every eWaitSignalled, and every abandoned eWaitFailed, must be
// matched by one Release from the same thread.
EWaitResult CMutex::Wait(unsigned int milliseconds) {
    switch (platform::WaitForObject(handle_, milliseconds)) {
        case platform::WaitStatus::kSignalled: return eWaitSignalled;
        case platform::WaitStatus::kTimeout: return eWaitTimeout;
        default:  // failed, or abandoned by a dead owner (the caller owns it now)
            Report("CMutex::WaitForMutex() failed");
            return eWaitFailed;
    }
}

// The result is not checked, so a Release by a thread that does not own the mutex goes unreported.
void CMutex::Release() { platform::ReleaseMutexObject(handle_); }

Handle CMutex::GetHandle() { return handle_; }

}  // namespace nuvo_base
