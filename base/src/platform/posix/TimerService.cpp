// The process's timer service: one thread on CLOCK_MONOTONIC that sleeps to the next absolute
// due time and signals the timers' events. It runs while timer objects exist (each holds one
// resolution request) and is stopped with the last of them.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <map>

#include "platform/posix/KernelObject.h"
#include "platform/posix/PosixSync.h"

namespace nuvo_base::platform {
namespace {

constexpr std::uint64_t kNanosPerMilli = 1000000ull;
// The service thread should wake at the due time, not up to 50 us after it.
constexpr unsigned long kTimerSlackNs = 1;
// Like the system timer thread it stands in for, it runs above normal threads where allowed.
constexpr int kServiceNice = -10;

class TimerService {
public:
    static TimerService& Instance() {
    // Never destroyed: timers of static objects may outlive any destruction order.
        static TimerService* service = new TimerService;
        return *service;
    }

    bool Acquire() {
        LockGuard guard(&lock_);
        ++requests_;
        return EnsureRunning();
    }

    void Release() {
        bool join = false;
        {
            LockGuard guard(&lock_);
            if (requests_ > 0) --requests_;
            if (requests_ == 0 && timers_.empty() && running_ && !stopping_) {
                stopping_ = true;
                pthread_cond_broadcast(&changed_);
                join = true;
            }
        }
        if (join) {
            pthread_join(thread_, nullptr);
            LockGuard guard(&lock_);
            running_ = false;
            stopping_ = false;
            pthread_cond_broadcast(&changed_);  // an Acquire may wait for the stop to finish
        }
    }

    std::uint32_t Create(std::uint32_t delayMs, bool periodic, Handle event) {
        Handle target = DuplicateObjectHandle(event);
        if (!target) return 0;
        LockGuard guard(&lock_);
        if (!EnsureRunning()) {
            CloseObjectHandle(target);
            return 0;
        }
        do {
            ++lastId_;
        } while (lastId_ == 0 || timers_.count(lastId_) != 0);
        const std::uint64_t period = static_cast<std::uint64_t>(delayMs) * kNanosPerMilli;
        timers_[lastId_] = Entry{target, NowNanoseconds(CLOCK_MONOTONIC) + period, period, periodic};
        pthread_cond_broadcast(&changed_);
        return lastId_;
    }

    bool Kill(std::uint32_t id) {
        LockGuard guard(&lock_);
        auto found = timers_.find(id);
        if (found == timers_.end()) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
        CloseObjectHandle(found->second.event);
        timers_.erase(found);
        pthread_cond_broadcast(&changed_);
        return true;
    }

private:
    struct Entry {
        Handle event;
        std::uint64_t dueNs;
        std::uint64_t periodNs;
        bool periodic;
    };

    TimerService() {
        InitLock(&lock_, LockKind{});
        InitCondition(&changed_, false);
        pthread_atfork(nullptr, nullptr, &TimerService::AfterForkInChild);
    }

  // A forked child has no service thread (and maybe a lock held by a parent thread): start
  // afresh; its inherited timers are served again once it creates or acquires a timer.
    static void AfterForkInChild() {
        TimerService& service = Instance();
        InitLock(&service.lock_, LockKind{});
        InitCondition(&service.changed_, false);
        service.running_ = false;
        service.stopping_ = false;
    }

  // Called with the lock held. A stop in progress is finished by the Release that began it.
    bool EnsureRunning() {
        while (stopping_) WaitCondition(&changed_, &lock_, nullptr);
        if (running_) return true;
        const int rc = pthread_create(&thread_, nullptr, &TimerService::Main, this);
        if (rc != 0) {
            SetLastError(static_cast<std::uint32_t>(rc));
            return false;
        }
        running_ = true;
        return true;
    }

    static void* Main(void* self) {
        prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
    // Without the privilege this fails and the thread keeps its priority: nothing to report.
        setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), kServiceNice);
        static_cast<TimerService*>(self)->Run();
        return nullptr;
    }

    void Run() {
        LockGuard guard(&lock_);
        while (!stopping_) {
            if (timers_.empty()) {
                WaitCondition(&changed_, &lock_, nullptr);
                continue;
            }
            auto next = timers_.begin();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.dueNs < next->second.dueNs) next = it;
            const std::uint64_t now = NowNanoseconds(CLOCK_MONOTONIC);
            if (next->second.dueNs > now) {
                const timespec due = ToTimespec(next->second.dueNs);
                WaitCondition(&changed_, &lock_, &due);
                continue;
            }
            Entry& entry = next->second;
            SetEventObject(entry.event);
            if (entry.periodic) {
                // Keep the period's phase; expiries missed while we were held up merge into this one.
                entry.dueNs += entry.periodNs;
                if (entry.dueNs <= now && entry.periodNs != 0)
                    entry.dueNs += ((now - entry.dueNs) / entry.periodNs + 1) * entry.periodNs;
            } else {
                CloseObjectHandle(entry.event);
                timers_.erase(next);
            }
        }
    }

    pthread_mutex_t lock_;
    pthread_cond_t changed_;
    pthread_t thread_{};
    bool running_ = false;
    bool stopping_ = false;
    int requests_ = 0;
    std::uint32_t lastId_ = 0;
    std::map<std::uint32_t, Entry> timers_;
};

}  // namespace

bool TimerResolutionAcquire() { return TimerService::Instance().Acquire(); }
void TimerResolutionRelease() { TimerService::Instance().Release(); }

std::uint32_t TimerCreate(std::uint32_t delayMs, bool periodic, Handle event) {
    return TimerService::Instance().Create(delayMs, periodic, event);
}

bool TimerKill(std::uint32_t timerId) { return TimerService::Instance().Kill(timerId); }

}  // namespace nuvo_base::platform
