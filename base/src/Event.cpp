// CEvent over the platform layer's event objects; named events are shared between processes.
#include "nuvo_base/Event.h"

#include "Diagnostics.h"

namespace nuvo_base {
namespace {
// Joined to the caller's name without a separator: name "Ready" gives kernel name "CEventReady".
// Other processes must ask for the same name.
constexpr char kEventNamePrefix[] = "CEvent";
}

CEvent::CEvent(bool initialState, bool manualReset, const std::string* name, bool* alreadyExists)
    : handle_(nullptr) {
    // Cleared first so that alreadyExists reflects only the create call. The create call takes
    // manualReset before initialState, the reverse of this constructor's order.
    platform::SetLastError(platform::kErrorSuccess);
    if (name) {
        const std::string fullName = kEventNamePrefix + *name;
        handle_ = platform::CreateEventObject(manualReset, initialState, &fullName, nullptr);
        if (!handle_) Report("CEvent::CEvent() failed");
        if (alreadyExists) *alreadyExists = platform::GetLastError() == platform::kErrorAlreadyExists;
    } else {
        handle_ = platform::CreateEventObject(manualReset, initialState, nullptr, nullptr);
        if (!handle_) Report("CEvent::CEvent() failed");
        if (alreadyExists) *alreadyExists = false;
    }
}

// The caller keeps and must close its own handle. On failure handle_ stays null and the destructor
// skips it.
CEvent::CEvent(Handle source) : handle_(nullptr) {
    handle_ = platform::DuplicateObjectHandle(source);
    if (!handle_) ReportWithError("Event handle duplication failed! Error code: ");
}

CEvent::~CEvent() {
    if (handle_ && !platform::CloseObjectHandle(handle_)) Report("CEvent::~CEvent() failed");
}

bool CEvent::Set() {
    if (platform::SetEventObject(handle_)) return true;
    Report("CEvent::Set() failed");
    return false;
}

bool CEvent::Reset() {
    if (platform::ResetEventObject(handle_)) return true;
    Report("CEvent::Reset() failed");
    return false;
}

EWaitResult CEvent::Wait(unsigned int milliseconds) {
    switch (platform::WaitForObject(handle_, milliseconds)) {
        case platform::WaitStatus::kSignalled: return eWaitSignalled;
        case platform::WaitStatus::kTimeout: return eWaitTimeout;
        default: ReportWithError("CEvent::Wait() failed, error code :"); return eWaitFailed;
    }
}

// On an auto-reset event a true result consumes the signal: two calls after one Set return true,
// then false.
bool CEvent::IsSet() { return Wait(0) == eWaitSignalled; }

// Still owned by this object; the destructor closes it.
Handle CEvent::GetHandle() { return handle_; }

}  // namespace nuvo_base
