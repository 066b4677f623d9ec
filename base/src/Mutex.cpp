// CMutex over the platform layer's robust mutexes; named mutexes are shared between processes.
#include "nuvo_base/Mutex.h"

#include "Diagnostics.h"

namespace nuvo_base {
namespace {
constexpr char kMutexNamePrefix[] = "base::CMutex::";
}

CMutex::CMutex(const std::string* name, bool* alreadyExists) : handle(nullptr) {
  if (name) {
    const std::string fullName = kMutexNamePrefix + *name;
    platform::SetLastError(platform::kErrorSuccess);
    handle = platform::CreateMutexObject(&fullName, nullptr);
    if (!handle) Report("CMutex::CMutex() failed");
    if (alreadyExists) *alreadyExists = platform::GetLastError() == platform::kErrorAlreadyExists;
  } else {
    handle = platform::CreateMutexObject(nullptr, nullptr);
    if (!handle) Report("CMutex::CMutex() failed");
    if (alreadyExists) *alreadyExists = false;
  }
}

CMutex::~CMutex() {
  if (handle && !platform::CloseObjectHandle(handle)) Report("CMutex::~CMutex() failed");
}

EWaitResult CMutex::Wait(unsigned int milliseconds) {
  switch (platform::WaitForObject(handle, milliseconds)) {
    case platform::WaitStatus::Signalled:
      return eWaitSignalled;
    case platform::WaitStatus::Timeout:
      return eWaitTimeout;
    default:  // failed, or abandoned by a dead owner (the caller owns it now)
      Report("CMutex::WaitForMutex() failed");
      return eWaitFailed;
  }
}

void CMutex::Release() { platform::ReleaseMutexObject(handle); }

Handle CMutex::GetHandle() { return handle; }

}  // namespace nuvo_base
