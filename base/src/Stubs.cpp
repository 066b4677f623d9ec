// Temporary bodies so that users can link while the real ones land.
#include "nuvo_base/NuvoCore.h"

namespace nuvo_base {
// Lock, TryLock, Unlock and Wait do nothing, and TryLock always reports success, so these calls
// give no mutual exclusion.
CCriticalSection::CCriticalSection() : section{} {}
CCriticalSection::~CCriticalSection() = default;
void CCriticalSection::Lock() {}
bool CCriticalSection::TryLock() { return true; }
void CCriticalSection::Unlock() {}
void CCriticalSection::Wait() {}
// Both constructors keep a null handle; the already-exists output, when given, is set to false.
CEvent::CEvent(bool, bool, const std::string*, bool* e) : handle(nullptr) { if (e) *e = false; }
CEvent::CEvent(Handle) : handle(nullptr) {}
CEvent::~CEvent() = default;
// Set and Reset report failure, and Wait always returns eWaitFailed.
bool CEvent::Set() { return false; }
bool CEvent::Reset() { return false; }
EWaitResult CEvent::Wait(unsigned int) { return eWaitFailed; }
// Because Wait returns eWaitFailed, IsSet is always false.
bool CEvent::IsSet() { return Wait(0) == eWaitSignalled; }
Handle CEvent::GetHandle() { return handle; }
// The mutex and semaphore also keep null handles; their waits fail and Release does nothing.
CMutex::CMutex(const std::string*, bool* e) : handle(nullptr) { if (e) *e = false; }
CMutex::~CMutex() = default;
EWaitResult CMutex::Wait(unsigned int) { return eWaitFailed; }
void CMutex::Release() {}
Handle CMutex::GetHandle() { return handle; }
CSemaphore::CSemaphore(int, const std::string*, bool* e) : handle(nullptr) { if (e) *e = false; }
CSemaphore::~CSemaphore() = default;
EWaitResult CSemaphore::Wait(unsigned int) { return eWaitFailed; }
int CSemaphore::Release(int) { return 0; }
// An exit code of -1 matches what GetExitCode returns.
CThreadInfo::CThreadInfo(CThread* o, ThreadFunction f, void* d, bool, CEvent* e)
    : thread(o), threadFunction(f), data(d), exitCode(-1), exitEvent(e), finishedEvent(nullptr),
      runEvent(nullptr), ownsExitEvent(false) {}
CThreadInfo::~CThreadInfo() = default;
// No thread is created: the name pointer is stored, suspendCount starts at 1, and RunProc returns
// false.
CThread::CThread(ThreadFunction, void*, bool, CEvent*, const std::string* n)
    : threadInfo(nullptr), runningThreadId(0), threadHandle(nullptr), createdThreadId(0), name(n), suspendCount(1) {}
CThread::CThread() : CThread(nullptr, nullptr, false, nullptr, nullptr) {}
CThread::~CThread() = default;
bool CThread::RunProc(ThreadFunction, void*, bool) { return false; }
void CThread::Start() {}
void CThread::Suspend() {}
void CThread::Signal() {}
void CThread::Terminate(bool, unsigned int) {}
// Join returns true at once, and IsThreadActive returns false.
bool CThread::Join(unsigned int) { return true; }
bool CThread::IsThreadActive() { return false; }
int CThread::GetExitCode() { return -1; }
unsigned long CThread::GetId() { return 0; }
void CThread::SetData(void*) {}
void CThread::SetPriority(EThreadPriority) {}
void CThread::SetScheduler(EThreadScheduler) {}
bool CThread::SetIdealProcessor(unsigned int) { return true; }
void CThread::Init() {}
// No current thread object: GetCurrent gives null and GetCurrentId gives 0.
CThread* CThread::GetCurrent() { return nullptr; }
unsigned long CThread::GetCurrentId() { return 0; }
void CThread::Sleep(unsigned int) {}
// Returning true makes a thread loop that polls this stop at its first check.
bool ExitEventSignalled(CThreadInfo*) { return true; }
void SetExitEvent(CThreadInfo*) {}
// The timer only stores its delay and type; SetDelay ignores the type and start flag, and
// IsRunning is always false.
CTimer::CTimer(unsigned int d, const std::string* n) : timerEvent(false, false, n), timerId(0), delay(d), type(ePeriodic) {}
CTimer::~CTimer() = default;
void CTimer::Start(ETimerType t) { type = t; }
CEvent* CTimer::GetTimerEvent() { return &timerEvent; }
void CTimer::Stop() {}
void CTimer::SetDelay(unsigned int ms, ETimerType, bool) { delay = ms; }
unsigned int CTimer::GetDelay() { return delay; }
ETimerType CTimer::GetType() { return type; }
bool CTimer::IsRunning() { return false; }
void CTimer::SetTimerEvent() {}
// Forwards to CEvent::Wait, so it always gives eWaitFailed.
EWaitResult CTimer::WaitForTimerEvent(unsigned int ms) { return timerEvent.Wait(ms); }
unsigned long CTimer::GetTime() { return 0; }
}  // namespace nuvo_base
