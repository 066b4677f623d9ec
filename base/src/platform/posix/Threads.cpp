// Threads of the platform layer on pthreads. A thread handle is signalled once the thread has
// ended. "Killing" a thread is pthread_cancel: the thread stops at its next blocking call or
// sleep (every wait and sleep of this library is one), unwinding its stack on the way.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/posix/KernelObject.h"

namespace nuvo_base::platform {
namespace {

// After a kill, how long to wait for the thread to reach a cancellation point and go.
constexpr std::uint32_t kKillGraceMs = 1000;

struct StartBlock {
    ThreadEntryPoint entry;
    void* argument;
    Handle ended;    // manual-reset event, set when the thread is gone (also when killed)
    Handle started;  // set once the thread has published its identifier
    Handle gate;     // opened by the creator once it has stored handle and identifier
    std::atomic<std::uint32_t> threadId{0};
};

class ThreadObject final : public KernelObject {
public:
    ThreadObject(pthread_t thread, Handle ended, Handle gate, std::uint32_t threadId)
        : thread_(thread), ended_(ended), gate_(gate), threadId_(threadId) {}
    ~ThreadObject() override {
    // An ended thread is reaped; one that is still running (or being killed) reaps itself.
        if (WaitForObject(ended_, 0) == WaitStatus::kSignalled) {
            pthread_join(thread_, nullptr);
        } else {
            pthread_detach(thread_);
        }
        CloseObjectHandle(ended_);
        CloseObjectHandle(gate_);
    }

    void OpenGate() { SetEventObject(gate_); }

    WaitStatus Wait(std::uint32_t milliseconds) override { return WaitForObject(ended_, milliseconds); }

    bool Kill() {
        const int rc = pthread_cancel(thread_);
        if (rc != 0) {
            SetLastError(static_cast<std::uint32_t>(rc));
            return false;
        }
    // Blocked in a lock (no cancellation point) or spinning, the thread goes on for now: the
    // kill stays pending, but the caller must know that the thread is still there.
        if (WaitForObject(ended_, kKillGraceMs) != WaitStatus::kSignalled) {
            SetLastError(ETIMEDOUT);
            return false;
        }
        return true;
    }

    std::uint32_t Id() const { return threadId_; }

private:
    pthread_t thread_;
    Handle ended_;
    Handle gate_;
    std::uint32_t threadId_;
};

struct EndedSignal {
    Handle ended;
    ~EndedSignal() {
        SetEventObject(ended);
        CloseObjectHandle(ended);
    }
};

void* ThreadMain(void* raw) {
    auto* block = static_cast<StartBlock*>(raw);
    const ThreadEntryPoint entry = block->entry;
    void* const argument = block->argument;
    EndedSignal signal{DuplicateObjectHandle(block->ended)};
    {
        struct GateHandle {
            Handle handle;
            ~GateHandle() { CloseObjectHandle(handle); }  // also when killed at the gate
        } gate{DuplicateObjectHandle(block->gate)};
        block->threadId.store(CurrentThreadId(), std::memory_order_release);
        SetEventObject(block->started);  // the creator's block is gone after this
        WaitForObject(gate.handle, kWaitForever);
    }
    entry(argument);
    return nullptr;
}

}  // namespace

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

Handle CreateThreadObject(ThreadEntryPoint entry, void* argument, std::uint32_t* threadId) {
  // The new thread reads the start block on our stack until it has signalled `started`: a kill
  // of the creating thread must not unwind that stack before.
    struct NoCancel {
        int previous = 0;
        NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous); }
        ~NoCancel() { pthread_setcancelstate(previous, nullptr); }
    } noCancel;
    if (threadId) *threadId = 0;
    StartBlock block{entry, argument, CreateEventObject(true, false, nullptr, nullptr),
                     CreateEventObject(true, false, nullptr, nullptr),
                     CreateEventObject(true, false, nullptr, nullptr)};
    auto cleanup = [&block] {
        if (block.started) CloseObjectHandle(block.started);
        if (block.ended) CloseObjectHandle(block.ended);
        if (block.gate) CloseObjectHandle(block.gate);
    };
    if (!block.ended || !block.started || !block.gate) {
        cleanup();
        return nullptr;
    }
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, &ThreadMain, &block);
    if (rc != 0) {
        cleanup();
        SetLastError(static_cast<std::uint32_t>(rc));
        return nullptr;
    }
    WaitForObject(block.started, kWaitForever);
    const std::uint32_t id = block.threadId.load(std::memory_order_acquire);
    CloseObjectHandle(block.started);

    auto object =
        std::shared_ptr<ThreadObject>(new (std::nothrow) ThreadObject(thread, block.ended, block.gate, id));
    Handle handle = object ? MakeHandle(object) : nullptr;
    if (!handle) {
    // Let the thread go and end: it must not run its entry without an owner.
        pthread_cancel(thread);
        SetEventObject(block.gate);
        if (!object) {
            pthread_detach(thread);
            CloseObjectHandle(block.ended);
            CloseObjectHandle(block.gate);
        }
        SetLastError(ENOMEM);
        return nullptr;
    }
    if (threadId) *threadId = id;
    return handle;
}

bool OpenThreadGate(Handle thread) {
    auto* object = ObjectOf<ThreadObject>(thread);
    if (object) object->OpenGate();
    return object != nullptr;
}

bool KillThread(Handle thread) {
    auto* object = ObjectOf<ThreadObject>(thread);
    return object && object->Kill();
}

namespace {

// Windows priority level -> nice value of the thread (lower is more urgent).
int NiceForLevel(int level) {
    constexpr int kTimeCritical = 15;
    constexpr int kIdle = -15;
    constexpr int kNiceStep = 5;
    if (level >= kTimeCritical) return -20;
    if (level <= kIdle) return 19;
    const int nice = -kNiceStep * level;
    return nice < -20 ? -20 : (nice > 19 ? 19 : nice);
}

}  // namespace

bool SetThreadPriorityLevel(Handle thread, int windowsLevel) {
    auto* object = ObjectOf<ThreadObject>(thread);
    if (!object) return false;
  // On Linux the nice value of a thread id belongs to that thread alone.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(object->Id()), NiceForLevel(windowsLevel)) != 0) {
        SetLastError(static_cast<std::uint32_t>(errno));
        return false;
    }
    return true;
}

}  // namespace nuvo_base::platform
