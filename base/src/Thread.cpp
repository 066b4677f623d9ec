// CThread: one thread function on its own thread, with the cooperative stop protocol
// (exit event, pause point in ExitEventSignalled, kill only after a time-out).
#include "nuvo_base/Thread.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "Diagnostics.h"
#include "nuvo_base/SectionGuard.h"

namespace nuvo_base {
namespace {

constexpr unsigned int kDestructorTerminateMs = 5000;

std::atomic_ref<std::uint32_t> Atomic(std::uint32_t& value) { return std::atomic_ref<std::uint32_t>(value); }

std::string NamePrefix(const std::string* name) {
    return name ? "ThreadName: " + *name + " " : std::string();
}

// A kill cannot stop a thread that is blocked where no cancellation reaches it (a mutex or
// critical section wait); such a thread may outlive its CThread. Its owner then leaves the
// record to the thread ("orphans" it), and the thread frees it when it leaves and no longer
// touches the owner. One process-wide lock orders the thread's last touches against the
// owner's decision.
struct Orphanage {
    std::mutex lock;
    std::unordered_set<const CThreadInfo*> orphans;  // owner gone; the thread frees the record
    std::unordered_set<const CThreadInfo*> left;     // thread left; the owner frees the record
};

Orphanage& Orphans() {
    static Orphanage* orphanage = new Orphanage;  // never destroyed: threads may outlive statics
    return *orphanage;
}

}  // namespace

// The thread procedure; a friend, as it writes the object's thread identifiers.
struct ThreadEntry {
    static void Run(void* argument) {
        auto* info = static_cast<CThreadInfo*>(argument);
        CThread* self = info->thread;
    // Runs also when the thread is killed (its stack unwinds through here).
        struct Leave {
            CThreadInfo* info;
            CThread* self;
            bool returned = false;
            ~Leave() {
                Orphanage& orphanage = Orphans();
                std::lock_guard<std::mutex> guard(orphanage.lock);
                if (orphanage.orphans.erase(info) != 0) {
                    delete info;
                    return;
                }
                orphanage.left.insert(info);
                if (returned) {
                    platform::ThreadSlotSet(nullptr);
                    Atomic(self->runningThreadId_).store(0);
                }
                Atomic(self->createdThreadId_).store(0);
            }
        } leave{info, self};
        if (!info->threadFunction) return;
        {
            std::lock_guard<std::mutex> guard(Orphans().lock);
            if (Orphans().orphans.count(info) != 0) return;  // owner already gone
            Atomic(self->runningThreadId_).store(platform::CurrentThreadId());
        }
        platform::ThreadSlotSet(self);
        info->runEvent->Wait(kInfinite);
        const int result = info->threadFunction(info);
        std::atomic_ref<int>(info->exitCode).store(result);
        info->finishedEvent->Set();
        leave.returned = true;
    }

  // Called by the owner when it goes: true when the record may be freed now, false when a
  // live thread still uses it and has taken it over.
    static bool ReleaseRecord(CThreadInfo* info, Handle thread) {
        Orphanage& orphanage = Orphans();
        std::lock_guard<std::mutex> guard(orphanage.lock);
        if (orphanage.left.erase(info) != 0 || !thread ||
            platform::WaitForObject(thread, 0) == platform::WaitStatus::kSignalled)
            return true;
        orphanage.orphans.insert(info);
        return false;
    }

  // A new run of the same record starts with no trace of the last one.
    static void ForgetRun(const CThreadInfo* info) {
        std::lock_guard<std::mutex> guard(Orphans().lock);
        Orphans().left.erase(info);
    }
};

CThread::CThread(ThreadFunction function, void* data, bool startNow, CEvent* exitEvent,
                 const std::string* threadName)
    : threadInfo_(nullptr),
      runningThreadId_(0),
      threadHandle_(nullptr),
      createdThreadId_(0),
      name_(threadName),
      lock_(),
      suspendCount(1) {
    if (!platform::ThreadSlotAllocated()) Report("CThread::CThread() failed");
    threadInfo_ = new CThreadInfo(this, function, data, startNow, exitEvent);
    RunProc(function, data, startNow);
}

CThread::CThread()
    : threadInfo_(nullptr),
      runningThreadId_(0),
      threadHandle_(nullptr),
      createdThreadId_(0),
      name_(nullptr),
      lock_(),
      suspendCount(1) {}

CThread::~CThread() {
    if (threadInfo_) Terminate(true, kDestructorTerminateMs);
  // A thread the kill could not end still uses the record: it is left to that thread.
    if (threadInfo_ && !ThreadEntry::ReleaseRecord(threadInfo_, threadHandle_)) threadInfo_ = nullptr;
    if (threadHandle_) platform::CloseObjectHandle(threadHandle_);
    delete threadInfo_;
}

bool CThread::RunProc(ThreadFunction function, void* data, bool startNow) {
    if (!function) return false;
    {
        SectionGuard guard(lock_);
        if (Atomic(createdThreadId_).load() != 0) return false;
    // Terminate clears the identifier at once, but a thread that was only asked to stop (or
    // whose kill did not take) still runs on this record: one record, one thread.
        if (threadHandle_ && platform::WaitForObject(threadHandle_, 0) != platform::WaitStatus::kSignalled)
            return false;
        if (!threadInfo_) {
            threadInfo_ = new CThreadInfo(this, function, data, startNow, nullptr);
        } else {
            ThreadEntry::ForgetRun(threadInfo_);
            threadInfo_->data = data;
            threadInfo_->threadFunction = function;
      // A new run starts with a fresh result, and a stop request of an earlier run does not
      // carry over (the caller's own exit event is left alone).
            std::atomic_ref<int>(threadInfo_->exitCode).store(-1);
            threadInfo_->finishedEvent->Reset();
            if (threadInfo_->ownsExitEvent) threadInfo_->exitEvent->Reset();
        }
        if (startNow) {
            threadInfo_->runEvent->Set();
        } else {
            threadInfo_->runEvent->Reset();
        }

        suspendCount = 1;
        if (threadHandle_) {  // handle of an earlier, ended run
            platform::CloseObjectHandle(threadHandle_);
            threadHandle_ = nullptr;
        }
        std::uint32_t id = 0;
        threadHandle_ = platform::CreateThreadObject(&ThreadEntry::Run, threadInfo_, &id);
        if (threadHandle_) {
            Atomic(createdThreadId_).store(id);
            platform::OpenThreadGate(threadHandle_);
        }
    }

    if (!threadHandle_) Report("CThread::RunProc() failed");
    if (startNow) Start();
    return true;
}

void CThread::Start() {
    SectionGuard guard(lock_);
  // The pause takes effect at ExitEventSignalled, so resuming needs no more than the event.
    if (--suspendCount == 0 && threadInfo_) threadInfo_->runEvent->Set();
}

void CThread::Suspend() {
    SectionGuard guard(lock_);
    if (++suspendCount == 1 && threadInfo_) threadInfo_->runEvent->Reset();
}

void CThread::Signal() {
    if (threadInfo_) threadInfo_->exitEvent->Set();
}

void CThread::Terminate(bool wait, unsigned int milliseconds) {
    SectionGuard guard(lock_);
    if (suspendCount <= 0) {
        if (threadInfo_) {
            threadInfo_->exitEvent->Set();
            threadInfo_->runEvent->Set();  // a paused thread must get to see the request
        }
    // Without a thread (creation failed) there is nothing to wait for or kill.
        if (wait && threadHandle_ &&
            platform::WaitForObject(threadHandle_, milliseconds) != platform::WaitStatus::kSignalled) {
            const std::string prefix = NamePrefix(name_);
            Report((prefix + "CThread::Terminate(), thread not responding, terminating").c_str());
            if (!platform::KillThread(threadHandle_))
                Report((prefix + "CThread::Terminate() failed").c_str());
        }
    } else if (Atomic(createdThreadId_).load() != 0) {
        if (!platform::KillThread(threadHandle_)) Report("CThread::Terminate() failed");
    }
    Atomic(createdThreadId_).store(0);
}

bool CThread::Join(unsigned int milliseconds) {
    if (threadInfo_ && threadInfo_->finishedEvent->Wait(milliseconds) == eWaitSignalled) return true;
    Report("CThread::Join(), thread not responding");
    return false;
}

bool CThread::IsThreadActive() { return threadInfo_ && !threadInfo_->finishedEvent->IsSet(); }

int CThread::GetExitCode() { return threadInfo_ ? std::atomic_ref<int>(threadInfo_->exitCode).load() : -1; }

unsigned long CThread::GetId() { return Atomic(runningThreadId_).load(); }

void CThread::SetData(void* data) {
    if (threadInfo_) threadInfo_->data = data;
}

void CThread::SetPriority(EThreadPriority priority) {
    if (!platform::SetThreadPriorityLevel(threadHandle_, priority)) Report("CThread::SetPriority() failed");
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
        case eWaitSignalled: return true;
        case eWaitTimeout: return false;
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
