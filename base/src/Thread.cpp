// CThread: one thread function on its own thread, with the cooperative stop protocol
// (exit event, pause point in ExitEventSignalled, kill only after a time-out).
#include "nuvo_base/Thread.h"

#include <atomic>

#include "Diagnostics.h"

namespace nuvo_base {
namespace {

constexpr unsigned int kDestructorTerminateMs = 5000;

std::atomic_ref<std::uint32_t> Atomic(std::uint32_t& value) { return std::atomic_ref<std::uint32_t>(value); }

std::string NamePrefix(const std::string* name) {
  return name ? "ThreadName: " + *name + " " : std::string();
}

}  // namespace

// The thread procedure; a friend, as it writes the object's thread identifiers.
struct ThreadEntry {
  static void Run(void* argument) {
    auto* info = static_cast<CThreadInfo*>(argument);
    CThread* self = info->thread;
    if (info->threadFunction) {
      Atomic(self->runningThreadId).store(platform::CurrentThreadId());
      platform::ThreadSlotSet(self);
      info->runEvent->Wait(kInfinite);
      const int result = info->threadFunction(info);
      std::atomic_ref<int>(info->exitCode).store(result);
      info->finishedEvent->Set();
      platform::ThreadSlotSet(nullptr);
      Atomic(self->runningThreadId).store(0);
    }
    Atomic(self->createdThreadId).store(0);
  }
};

CThread::CThread(ThreadFunction function, void* data, bool startNow, CEvent* exitEvent,
                 const std::string* threadName)
    : threadInfo(nullptr),
      runningThreadId(0),
      threadHandle(nullptr),
      createdThreadId(0),
      name(threadName),
      lock(),
      suspendCount(1) {
  if (!platform::ThreadSlotAllocated()) Report("CThread::CThread() failed");
  threadInfo = new CThreadInfo(this, function, data, startNow, exitEvent);
  RunProc(function, data, startNow);
}

CThread::CThread()
    : threadInfo(nullptr),
      runningThreadId(0),
      threadHandle(nullptr),
      createdThreadId(0),
      name(nullptr),
      lock(),
      suspendCount(1) {}

CThread::~CThread() {
  if (threadInfo) Terminate(true, kDestructorTerminateMs);
  if (threadHandle) platform::CloseObjectHandle(threadHandle);
  delete threadInfo;
}

bool CThread::RunProc(ThreadFunction function, void* data, bool startNow) {
  if (!function || Atomic(createdThreadId).load() != 0) return false;
  if (!threadInfo) {
    threadInfo = new CThreadInfo(this, function, data, startNow, nullptr);
  } else {
    threadInfo->data = data;
    threadInfo->threadFunction = function;
    // A new run starts with a fresh result, and a stop request of an earlier run does not
    // carry over (the caller's own exit event is left alone).
    std::atomic_ref<int>(threadInfo->exitCode).store(-1);
    threadInfo->finishedEvent->Reset();
    if (threadInfo->ownsExitEvent) threadInfo->exitEvent->Reset();
  }
  if (startNow) {
    threadInfo->runEvent->Set();
  } else {
    threadInfo->runEvent->Reset();
  }

  lock.Lock();
  suspendCount = 1;
  if (threadHandle) {  // handle of an earlier, ended run
    platform::CloseObjectHandle(threadHandle);
    threadHandle = nullptr;
  }
  std::uint32_t id = 0;
  threadHandle = platform::CreateThreadObject(&ThreadEntry::Run, threadInfo, &id);
  if (threadHandle) {
    Atomic(createdThreadId).store(id);
    platform::OpenThreadGate(threadHandle);
  }
  lock.Unlock();

  if (!threadHandle) Report("CThread::RunProc() failed");
  if (startNow) Start();
  return true;
}

void CThread::Start() {
  lock.Lock();
  // The pause takes effect at ExitEventSignalled, so resuming needs no more than the event.
  if (--suspendCount == 0 && threadInfo) threadInfo->runEvent->Set();
  lock.Unlock();
}

void CThread::Suspend() {
  lock.Lock();
  if (++suspendCount == 1 && threadInfo) threadInfo->runEvent->Reset();
  lock.Unlock();
}

void CThread::Signal() {
  if (threadInfo) threadInfo->exitEvent->Set();
}

void CThread::Terminate(bool wait, unsigned int milliseconds) {
  lock.Lock();
  if (suspendCount <= 0) {
    if (threadInfo) {
      threadInfo->exitEvent->Set();
      threadInfo->runEvent->Set();  // a paused thread must get to see the request
    }
    // Without a thread (creation failed) there is nothing to wait for or kill.
    if (wait && threadHandle &&
        platform::WaitForObject(threadHandle, milliseconds) != platform::WaitStatus::Signalled) {
      const std::string prefix = NamePrefix(name);
      Report((prefix + "CThread::Terminate(), thread not responding, terminating").c_str());
      if (!platform::KillThread(threadHandle)) Report((prefix + "CThread::Terminate() failed").c_str());
    }
  } else if (Atomic(createdThreadId).load() != 0) {
    if (!platform::KillThread(threadHandle)) Report("CThread::Terminate() failed");
  }
  Atomic(createdThreadId).store(0);
  lock.Unlock();
}

bool CThread::Join(unsigned int milliseconds) {
  if (threadInfo && threadInfo->finishedEvent->Wait(milliseconds) == eWaitSignalled) return true;
  Report("CThread::Join(), thread not responding");
  return false;
}

bool CThread::IsThreadActive() { return threadInfo && !threadInfo->finishedEvent->IsSet(); }

int CThread::GetExitCode() {
  return threadInfo ? std::atomic_ref<int>(threadInfo->exitCode).load() : -1;
}

unsigned long CThread::GetId() { return Atomic(runningThreadId).load(); }

void CThread::SetData(void* data) {
  if (threadInfo) threadInfo->data = data;
}

void CThread::SetPriority(EThreadPriority priority) {
  if (!platform::SetThreadPriorityLevel(threadHandle, priority)) Report("CThread::SetPriority() failed");
}

void CThread::SetScheduler(EThreadScheduler scheduler) {
  if (!platform::SetProcessPriorityClass(static_cast<std::uint32_t>(scheduler)))
    Report("CThread::SetScheduler() failed");
}

bool CThread::SetIdealProcessor(unsigned int) { return true; }

void CThread::Init() { platform::ThreadSlotSet(this); }

CThread* CThread::GetCurrent() {
  void* current = nullptr;
  return platform::ThreadSlotGet(&current) ? static_cast<CThread*>(current) : nullptr;
}

unsigned long CThread::GetCurrentId() { return platform::CurrentThreadId(); }

void CThread::Sleep(unsigned int milliseconds) { platform::SleepMilliseconds(milliseconds); }

bool ExitEventSignalled(CThreadInfo* info) {
  if (!info) return true;
  // The pause point: a suspended thread stays here until Start or Terminate.
  info->runEvent->Wait(kInfinite);
  switch (info->exitEvent->Wait(0)) {
    case eWaitSignalled:
      return true;
    case eWaitTimeout:
      return false;
    default:
      if (platform::GetLastError() == platform::kErrorInvalidHandle) return true;  // event gone
      ReportWithError("ExitEventSignalled() failed, error code :");
      return false;
  }
}

void SetExitEvent(CThreadInfo* info) {
  if (info) info->exitEvent->Set();
}

}  // namespace nuvo_base
