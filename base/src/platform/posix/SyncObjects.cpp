// Events, mutexes and semaphores of the platform layer, unnamed (in-process) or named (in shared
// memory, one object for every process using the same full name).
#include <pthread.h>

#include <cerrno>
#include <new>

#include "platform/posix/KernelObject.h"
#include "platform/posix/ObjectMemory.h"
#include "platform/posix/PosixSync.h"

namespace nuvo_base::platform {
namespace {

// Lives in memory handed out by ObjectMemory, possibly shared between processes. manualReset and
// signalled hold 0 or 1, and signalled is read and written only with lock held.
struct EventState {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    std::int32_t manualReset;
    std::int32_t signalled;
};

struct MutexState {
    pthread_mutex_t mutex;  // recursive and robust, so a dead owner is detected
};

// count stays between 0 and maximum: Wait takes a unit only while count is positive, and Release
// refuses any increase that would pass maximum.
struct SemaphoreState {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    std::int32_t count;
    std::int32_t maximum;
};

#if defined(__SANITIZE_THREAD__)
#define NUVO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NUVO_TSAN 1
#endif
#endif
#if defined(NUVO_TSAN)
// The thread sanitizer's runtime does not see pthread_mutex_clocklock: tell it what happens.
extern "C" void __tsan_mutex_pre_lock(void* addr, unsigned flags);
extern "C" int __tsan_mutex_post_lock(void* addr, unsigned flags, int recursion);
constexpr unsigned kTsanTryLock = 1u << 4;
constexpr unsigned kTsanTryLockFailed = 1u << 5;
#endif

// Takes the mutex by a deadline on the monotonic clock, so that setting the wall clock neither
// stretches nor cuts a timed wait.
int LockMutexUntil(pthread_mutex_t* mutex, std::uint32_t milliseconds) {
    // The deadline is taken before locking, so the time spent blocked counts from the call.
    const timespec deadline = DeadlineAfter(CLOCK_MONOTONIC, milliseconds);
#if defined(NUVO_TSAN)
    __tsan_mutex_pre_lock(mutex, kTsanTryLock);
    const int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    // EOWNERDEAD also means the caller now owns the mutex, so the sanitizer is told the lock was
    // taken.
    __tsan_mutex_post_lock(mutex, rc == 0 || rc == EOWNERDEAD ? kTsanTryLock : kTsanTryLockFailed, 0);
    return rc;
#else
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

// Owns the ObjectMemory that holds a subclass's state; subclasses reach it through StateAs, and
// Private() tells their destructors whether that state is in-process.
class SyncObject : public KernelObject {
public:
    explicit SyncObject(std::unique_ptr<ObjectMemory> memory) : memory_(std::move(memory)) {}

protected:
    template <typename State>
    State* StateAs() const {
        return static_cast<State*>(memory_->State());
    }
    bool Private() const { return !memory_->ProcessShared(); }

private:
    std::unique_ptr<ObjectMemory> memory_;
};

class EventObject final : public SyncObject {
public:
    using SyncObject::SyncObject;
    // Only in-process state is torn down; shared state may still be in use by other processes
    // holding the same name, so its lock and condition are left alone.
    ~EventObject() override {
        if (Private()) {
            pthread_cond_destroy(&State()->changed);
            pthread_mutex_destroy(&State()->lock);
        }
    }

    // Broadcast wakes every waiter; for an auto-reset event the first one to retake the lock
    // clears signalled, and the others find 0 and wait again.
    bool Set() {
        EventState* s = State();
        LockGuard guard(&s->lock);
        s->signalled = 1;
        pthread_cond_broadcast(&s->changed);
        return true;
    }

    // No broadcast is needed, as no waiter waits for the flag to clear.
    bool Reset() {
        EventState* s = State();
        LockGuard guard(&s->lock);
        s->signalled = 0;
        return true;
    }

    WaitStatus Wait(std::uint32_t milliseconds) override {
        EventState* s = State();
        // With kWaitForever the limit is null and WaitCondition waits without end; otherwise the
        // deadline counts from entry, including time spent waiting for the lock.
        const timespec deadline = DeadlineAfter(CLOCK_MONOTONIC, milliseconds);
        const timespec* limit = milliseconds == kWaitForever ? nullptr : &deadline;
        LockGuard guard(&s->lock);
        // A loop rather than a single wait: a spurious wakeup, or another waiter that consumed the
        // signal first, sends the caller back to waiting.
        while (!s->signalled) {
            // A zero timeout only polls the flag and never blocks.
            if (milliseconds == 0) return WaitStatus::kTimeout;
            const int rc = WaitCondition(&s->changed, &s->lock, limit);
            if (rc == ETIMEDOUT) {
                // A Set that lands as the wait times out still counts, so the wait succeeds.
                if (s->signalled) break;
                return WaitStatus::kTimeout;
            }
            if (rc != 0) {
                SetLastError(static_cast<std::uint32_t>(rc));
                return WaitStatus::kFailed;
            }
        }
        // An auto-reset event is consumed here, so one Set releases one waiter.
        if (!s->manualReset) s->signalled = 0;
        return WaitStatus::kSignalled;
    }

private:
    EventState* State() const { return StateAs<EventState>(); }
};

class MutexObject final : public SyncObject {
public:
    using SyncObject::SyncObject;
    ~MutexObject() override {
        if (Private()) pthread_mutex_destroy(&StateAs<MutexState>()->mutex);
    }

    // With a timeout of 0 a busy mutex gives EBUSY at once, reported as kTimeout; kWaitForever
    // blocks; any other value waits until the monotonic deadline.
    WaitStatus Wait(std::uint32_t milliseconds) override {
        pthread_mutex_t* m = &StateAs<MutexState>()->mutex;
    // Try first: cheap when free, and it also takes over a mutex whose owner already died.
        int rc = pthread_mutex_trylock(m);
        if (rc == EBUSY && milliseconds == kWaitForever) {
            rc = pthread_mutex_lock(m);
        } else if (rc == EBUSY && milliseconds != 0) {
            rc = LockMutexUntil(m, milliseconds);
        }
        switch (rc) {
            case 0: return WaitStatus::kSignalled;
            case EOWNERDEAD:  // we own it now; make it usable again for everybody
                // Without this, unlocking a robust mutex whose owner died leaves it unrecoverable,
                // and every later lock fails with ENOTRECOVERABLE.
                pthread_mutex_consistent(m);
                SetLastError(static_cast<std::uint32_t>(rc));
                return WaitStatus::kAbandoned;
            case EBUSY:
            case ETIMEDOUT: return WaitStatus::kTimeout;
            default: SetLastError(static_cast<std::uint32_t>(rc)); return WaitStatus::kFailed;
        }
    }

    // Each successful Wait, recursive ones included, needs one Release; a thread that does not own
    // the mutex gets an error here, recorded as last error.
    bool Release() {
        const int rc = pthread_mutex_unlock(&StateAs<MutexState>()->mutex);
        if (rc != 0) SetLastError(static_cast<std::uint32_t>(rc));
        return rc == 0;
    }
};

class SemaphoreObject final : public SyncObject {
public:
    using SyncObject::SyncObject;
    ~SemaphoreObject() override {
        if (Private()) {
            pthread_cond_destroy(&State()->changed);
            pthread_mutex_destroy(&State()->lock);
        }
    }

    WaitStatus Wait(std::uint32_t milliseconds) override {
        SemaphoreState* s = State();
        const timespec deadline = DeadlineAfter(CLOCK_MONOTONIC, milliseconds);
        const timespec* limit = milliseconds == kWaitForever ? nullptr : &deadline;
        LockGuard guard(&s->lock);
        while (s->count <= 0) {
            if (milliseconds == 0) return WaitStatus::kTimeout;
            const int rc = WaitCondition(&s->changed, &s->lock, limit);
            if (rc == ETIMEDOUT) {
                if (s->count > 0) break;
                return WaitStatus::kTimeout;
            }
            if (rc != 0) {
                SetLastError(static_cast<std::uint32_t>(rc));
                return WaitStatus::kFailed;
            }
        }
        --s->count;
        return WaitStatus::kSignalled;
    }

    bool Release(std::int32_t count, std::int32_t* previous) {
        SemaphoreState* s = State();
        LockGuard guard(&s->lock);
        // Written as a difference so that count plus s->count cannot overflow. Example: maximum 5
        // and count 3 accept Release(2), giving 5, but reject Release(3) with EINVAL, leaving
        // count and *previous unchanged.
        if (count <= 0 || count > s->maximum - s->count) {
            SetLastError(EINVAL);
            return false;
        }
        if (previous) *previous = s->count;
        s->count += count;
        // The count may rise by more than one, so all waiters are woken; those that find it 0
        // again go back to waiting.
        pthread_cond_broadcast(&s->changed);
        return true;
    }

private:
    SemaphoreState* State() const { return StateAs<SemaphoreState>(); }
};

// A named object goes through OpenNamed and an unnamed one through CreatePrivate; both get the
// initialiser. alreadyExisted is reported even when the call then fails.
template <typename Object, typename State>
Handle CreateObject(ObjectKind kind, const std::string* fullName, bool* alreadyExisted,
                    const ObjectMemory::Initialiser& init) {
    bool existed = false;
    std::unique_ptr<ObjectMemory> memory =
        fullName ? ObjectMemory::OpenNamed(*fullName, kind, sizeof(State), init, &existed)
                 : ObjectMemory::CreatePrivate(sizeof(State), init);
    if (alreadyExisted) *alreadyExisted = existed;
    if (!memory) return nullptr;
    // If allocation fails, the constructor never runs, so memory still owns the state and frees it
    // on return.
    auto object = std::shared_ptr<Object>(new (std::nothrow) Object(std::move(memory)));
    if (!object) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    Handle handle = MakeHandle(std::move(object));
    if (!handle) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
    return handle;
}

}  // namespace

Handle CreateEventObject(bool manualReset, bool initialState, const std::string* fullName,
                         bool* alreadyExisted) {
    return CreateObject<EventObject, EventState>(
        ObjectKind::kEvent, fullName, alreadyExisted, [=](void* memory, bool shared) {
            auto* s = new (memory) EventState{};
            s->manualReset = manualReset ? 1 : 0;
            s->signalled = initialState ? 1 : 0;
            // The lock is robust only when shared, so a process that dies while holding it can be
            // recovered by LockRecovering.
            return InitLock(&s->lock, LockKind{shared, false, shared}) == 0 &&
                   InitCondition(&s->changed, shared) == 0;
        });
}

Handle CreateMutexObject(const std::string* fullName, bool* alreadyExisted) {
    return CreateObject<MutexObject, MutexState>(
        ObjectKind::kMutex, fullName, alreadyExisted, [](void* memory, bool shared) {
            auto* s = new (memory) MutexState{};
            // Always recursive and robust, even in-process, so the owner may wait again while
            // holding it and a dead owner is seen as EOWNERDEAD.
            return InitLock(&s->mutex, LockKind{shared, true, true}) == 0;
        });
}

Handle CreateSemaphoreObject(std::int32_t initialCount, std::int32_t maximumCount,
                             const std::string* fullName, bool* alreadyExisted) {
    // Checked before any memory is opened. Initial 3 with maximum 2, for example, fails here,
    // which is why alreadyExisted is cleared on this path.
    if (initialCount < 0 || maximumCount <= 0 || initialCount > maximumCount) {
        if (alreadyExisted) *alreadyExisted = false;
        SetLastError(EINVAL);
        return nullptr;
    }
    return CreateObject<SemaphoreObject, SemaphoreState>(
        ObjectKind::kSemaphore, fullName, alreadyExisted, [=](void* memory, bool shared) {
            auto* s = new (memory) SemaphoreState{};
            s->count = initialCount;
            s->maximum = maximumCount;
            return InitLock(&s->lock, LockKind{shared, false, shared}) == 0 &&
                   InitCondition(&s->changed, shared) == 0;
        });
}

bool SetEventObject(Handle handle) {
    auto* event = ObjectOf<EventObject>(handle);
    return event && event->Set();
}

bool ResetEventObject(Handle handle) {
    auto* event = ObjectOf<EventObject>(handle);
    return event && event->Reset();
}

bool ReleaseMutexObject(Handle handle) {
    auto* mutex = ObjectOf<MutexObject>(handle);
    return mutex && mutex->Release();
}

bool ReleaseSemaphoreObject(Handle handle, std::int32_t count, std::int32_t* previousCount) {
    auto* semaphore = ObjectOf<SemaphoreObject>(handle);
    return semaphore && semaphore->Release(count, previousCount);
}

// Dispatches to the Wait of whatever kind of object the handle holds.
WaitStatus WaitForObject(Handle handle, std::uint32_t milliseconds) {
    auto* object = ObjectOf<KernelObject>(handle);
    return object ? object->Wait(milliseconds) : WaitStatus::kFailed;
}

Handle DuplicateObjectHandle(Handle handle) {
    if (!ObjectOf<KernelObject>(handle)) return nullptr;
    // The new handle refers to the same object, which stays alive until its last handle is closed.
    Handle copy = MakeHandle(handle->object);
    if (!copy) SetLastError(ENOMEM);
    return copy;
}

bool CloseObjectHandle(Handle handle) {
    if (!handle) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // Only null is rejected; the handle itself is freed, not necessarily the object it refers to.
    delete handle;
    return true;
}

}  // namespace nuvo_base::platform
