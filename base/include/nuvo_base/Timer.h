// CTimer: a millisecond timer that signals its own auto-reset event at every expiry (one-shot
// or periodic, 1 ms resolution); the program waits on the event.
#pragma once

#include <cstdint>
#include <string>

#include "nuvo_base/Event.h"
#include "nuvo_base/Export.h"
#include "nuvo_base/WaitResult.h"

namespace nuvo_base {

// Any value other than ePeriodic behaves as eOneShot.
enum ETimerType {
    eOneShot = 0,
    ePeriodic = 1,
};

class NUVO_BASE_API CTimer {
public:
    static constexpr unsigned int kDefaultDelayMs = 100;

  // A name makes the event a named one ("CEvent" + name), shared with other holders.
    CTimer(unsigned int delay = kDefaultDelayMs, const std::string* name = nullptr);
    virtual ~CTimer();
  // (Re)starts with the current delay; delay 0 signals the event at once.
    virtual void Start(ETimerType type);
    virtual CEvent* GetTimerEvent();

    void Stop();
    void SetDelay(unsigned int milliseconds, ETimerType type, bool start);
    unsigned int GetDelay();
    ETimerType GetType();
    bool IsRunning();
    void SetTimerEvent();
    EWaitResult WaitForTimerEvent(unsigned int milliseconds);
  // Milliseconds of a monotonic system clock. Wraps with unsigned long itself, so
  // `GetTime() - start` with an unsigned long start is right across the wrap.
    unsigned long GetTime();

    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

private:
    CEvent timerEvent_;
    std::uint32_t timerId_;  // 0: not running; accessed atomically (IsRunning from any thread)
    std::uint32_t delay_;
    ETimerType type_;
};

}  // namespace nuvo_base
