// The per-thread slot that remembers which CThread object runs a thread. Allocated when the
// library loads and kept for the life of the process.
#include <pthread.h>

#include "platform/Platform.h"

namespace nuvo_base::platform {
namespace {

struct Slot {
    pthread_key_t key{};
    bool allocated = false;
    Slot() { allocated = pthread_key_create(&key, nullptr) == 0; }
};

Slot& TheSlot() {
    static Slot slot;
    return slot;
}

// Allocate at load time, as the thread classes expect the slot to exist before first use.
[[maybe_unused]] const bool kSlotAtLoad = TheSlot().allocated;

}  // namespace

bool ThreadSlotAllocated() { return TheSlot().allocated; }

bool ThreadSlotSet(void* value) {
    return TheSlot().allocated && pthread_setspecific(TheSlot().key, value) == 0;
}

bool ThreadSlotGet(void** value) {
    if (!TheSlot().allocated) return false;
    *value = pthread_getspecific(TheSlot().key);
    return true;
}

}  // namespace nuvo_base::platform
