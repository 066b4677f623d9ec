// CThread runs one thread function with the cooperative stop protocol: the owner signals the
// exit event, the function tests it with ExitEventSignalled every turn and returns. CThreadInfo
// is the record the function receives; thread functions read its members directly.
#pragma once

#include <cstdint>
#include <string>

#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Event.h"
#include "nuvo_base/Export.h"
#include "nuvo_base/Handle.h"

// Thread priority levels; callers store and pass these numbers, so they stay fixed, and the
// platform layer maps them to what the system allows.
enum EThreadPriority {
    ePriorityLowest = -2,
    ePriorityNormal = 0,
    ePriorityHighest = 2,
    ePriorityTimeCritical = 15,
};

// Priority classes of the whole process.
enum EThreadScheduler {
    eSchedulerNormal = 0x20,
    eSchedulerIdle = 0x40,
    eSchedulerHigh = 0x80,
    eSchedulerRealtime = 0x100,
};

namespace nuvo_base {

class CThread;
class CThreadInfo;

using ThreadFunction = int (*)(CThreadInfo*);

class NUVO_BASE_API CThreadInfo {
public:
  // Creates finishedEvent and runEvent (manual reset), and exitEvent when none is given.
    CThreadInfo(CThread* owner, ThreadFunction function, void* userData, bool startNow,
                CEvent* callerExitEvent);
    virtual ~CThreadInfo();

  // A copy would share (and later delete twice) the events.
    CThreadInfo(const CThreadInfo&) = delete;
    CThreadInfo& operator=(const CThreadInfo&) = delete;

    CThread* thread;
    ThreadFunction threadFunction;
    void* data;
    int exitCode;  // -1 until the thread function has returned
    CEvent* exitEvent;
    CEvent* finishedEvent;
    CEvent* runEvent;
    bool ownsExitEvent;
};

class NUVO_BASE_API CThread {
public:
    CThread(ThreadFunction function, void* data, bool startNow, CEvent* exitEvent, const std::string* name);
    CThread();
    virtual ~CThread();

    bool RunProc(ThreadFunction function, void* data, bool startNow);
    void Start();
    void Suspend();
    void Signal();
    void Terminate(bool wait, unsigned int milliseconds);
    bool Join(unsigned int milliseconds);
    bool IsThreadActive();
    int GetExitCode();
    unsigned long GetId();
    void SetData(void* data);
    void SetPriority(EThreadPriority priority);
    void SetScheduler(EThreadScheduler scheduler);
    bool SetIdealProcessor(unsigned int processor);
    void Init();

    static CThread* GetCurrent();
    static unsigned long GetCurrentId();
    static void Sleep(unsigned int milliseconds);

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

private:
    friend struct ThreadEntry;

    CThreadInfo* threadInfo_;
    std::uint32_t runningThreadId_;  // written by the thread itself; accessed atomically
    Handle threadHandle_;
    std::uint32_t createdThreadId_;  // 0: no thread exists; accessed atomically
    const std::string* name_;
    CCriticalSection lock_;
    int suspendCount;
};

// The stop test of a thread function; also the point where a suspended thread pauses.
NUVO_BASE_API bool ExitEventSignalled(CThreadInfo* info);
NUVO_BASE_API void SetExitEvent(CThreadInfo* info);

}  // namespace nuvo_base
