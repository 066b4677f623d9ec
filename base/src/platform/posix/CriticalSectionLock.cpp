// The in-process recursive lock behind CCriticalSection, kept inside the object's own storage.
#include <pthread.h>

#include <cerrno>

#include "platform/Platform.h"
#include "platform/posix/PosixSync.h"

namespace nuvo_base::platform {
namespace {

// Views the storage bytes as the mutex; the static asserts stop the build if it would not fit or
// align. It is usable only after CriticalSectionInit has constructed the mutex there.
pthread_mutex_t* MutexIn(CriticalSectionStorage& storage) {
    static_assert(sizeof(pthread_mutex_t) <= sizeof(storage.bytes), "lock does not fit its storage");
    static_assert(alignof(pthread_mutex_t) <= alignof(CriticalSectionStorage), "lock alignment");
    return reinterpret_cast<pthread_mutex_t*>(storage.bytes);
}

}  // namespace

// Placement new puts the mutex in the caller's storage, so it needs no heap memory. This must run
// before any enter or leave on the same storage.
void CriticalSectionInit(CriticalSectionStorage& storage) {
    InitLock(new (storage.bytes) pthread_mutex_t, LockKind{false, true, false});
}

void CriticalSectionDestroy(CriticalSectionStorage& storage) { pthread_mutex_destroy(MutexIn(storage)); }

void CriticalSectionEnter(CriticalSectionStorage& storage) { pthread_mutex_lock(MutexIn(storage)); }

// Gives true only when trylock returns 0; if another thread holds the lock, it gives false at
// once.
bool CriticalSectionTryEnter(CriticalSectionStorage& storage) {
    return pthread_mutex_trylock(MutexIn(storage)) == 0;
}

void CriticalSectionLeave(CriticalSectionStorage& storage) { pthread_mutex_unlock(MutexIn(storage)); }

}  // namespace nuvo_base::platform
