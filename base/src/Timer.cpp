// CTimer: signals its own auto-reset event at every expiry, driven by the platform's timer
// service thread (1 ms resolution).
#include "nuvo_base/Timer.h"

#include <atomic>

#include "Diagnostics.h"
#include "TimeArithmetic.h"

namespace nuvo_base {
namespace {

// atomic_ref lets these fields be read and written from different threads without a lock.
std::atomic_ref<std::uint32_t> Atomic(std::uint32_t& value) { return std::atomic_ref<std::uint32_t>(value); }
std::atomic_ref<ETimerType> Atomic(ETimerType& value) { return std::atomic_ref<ETimerType>(value); }

}  // namespace

CTimer::CTimer(unsigned int delayMs, const std::string* name)
    : timerEvent_(false, false, name), timerId_(0), delay_(delayMs), type_(ePeriodic) {
    // Each timer holds one resolution request, given back in the destructor; a failed request is
    // only reported.
    if (!platform::TimerResolutionAcquire()) Report("CTimer::CTimer() failed");
}

CTimer::~CTimer() {
    // Stops the timer before giving back the resolution request.
    Stop();
    platform::TimerResolutionRelease();
}

void CTimer::Start(ETimerType newType) {
    // Stop first, so each object has at most one platform timer.
    Stop();
    Atomic(type_).store(newType);
    const std::uint32_t delayMs = Atomic(delay_).load();
    // A zero delay signals the event once, straight away, and leaves timerId_ at 0, so IsRunning
    // stays false.
    if (delayMs == 0) {
        timerEvent_.Set();
        return;
    }
    const std::uint32_t id = platform::TimerCreate(delayMs, newType == ePeriodic, timerEvent_.GetHandle());
    Atomic(timerId_).store(id);
    // An id of 0 leaves the timer not running.
    if (id == 0) Report("CTimer::Start() failed");
}

CEvent* CTimer::GetTimerEvent() { return &timerEvent_; }

void CTimer::Stop() {
    const std::uint32_t id = Atomic(timerId_).load();
    if (id == 0) return;
  // An expired one-shot timer is already gone, so its kill fails without harm.
    if (!platform::TimerKill(id) && Atomic(type_).load() == ePeriodic) Report("CTimer::Stop() failed");
    // Cleared even when the kill fails, so a later Stop or Start never reuses a stale id.
    Atomic(timerId_).store(0);
}

void CTimer::SetDelay(unsigned int milliseconds, ETimerType newType, bool start) {
    Atomic(delay_).store(milliseconds);
    // When the timer is not running and start is false, only the delay is stored for the next
    // Start, and the type is left unchanged.
    if (IsRunning() || start) Start(newType);
}

unsigned int CTimer::GetDelay() { return Atomic(delay_).load(); }

ETimerType CTimer::GetType() { return Atomic(type_).load(); }

// An expired one-shot timer still counts as running until Stop or Start clears its id.
bool CTimer::IsRunning() { return Atomic(timerId_).load() != 0; }

void CTimer::SetTimerEvent() { timerEvent_.Set(); }

EWaitResult CTimer::WaitForTimerEvent(unsigned int milliseconds) {
    return GetTimerEvent()->Wait(milliseconds);
}

// Wraps in unsigned long, so take differences as unsigned long.
unsigned long CTimer::GetTime() { return MillisecondsFromNanoseconds(platform::MonotonicNanoseconds()); }

}  // namespace nuvo_base
