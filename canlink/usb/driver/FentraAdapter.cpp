// Adapter records: preparation, destruction and selection of the actual adapter.
#include "usb/driver/FentraAdapter.h"

#include <cstring>
#include <new>

#include "usb/FentraOpenMode.h"
#include "usb/driver/FentraDriverInternal.h"

namespace {

// Process-wide selection, atomic so a store on one thread is seen by the others; Actual() falls
// back to it when the thread has no record of its own.
std::atomic<FentraAdapter*> gActual{nullptr};
// Set on a service thread: the record it was started for. With several adapters open, the
// actual adapter may be another one (or none) whenever such a thread reports. A caller's thread
// sets it to open or close its adapter beside others (FENTRA_SelectThreadAdapter).
thread_local FentraAdapter* tServiceRecord = nullptr;

// Function-local static, created on first use; it is held between FENTRA_SelectActualAdapterAccess
// and FENTRA_UnselectActualAdapterAccess.
nuvo_base::CCriticalSection& AccessLock() {
    static nuvo_base::CCriticalSection lock;
    return lock;
}

void SetText(FentraAdapter& a, const char* text) {
    // The buffer is zeroed first and at most 127 characters are copied, so the text is always
    // terminated; longer text is cut, and null text leaves it empty.
    std::memset(a.deviceText, 0, sizeof a.deviceText);
    if (text) std::strncpy(a.deviceText, text, sizeof a.deviceText - 1);
}

// Resets counters and flags only; the handle, open mode, status and queues keep their values. The
// idle sleep of 3 matches the busy idle sleep in the housekeeping code.
void Reset(FentraAdapter& a) {
    a.framesSent = 0;
    a.framesReceived = 0;
    a.transmitRequeues = 0;
    a.framingErrors = 0;
    a.idleSleep = 3;
    a.oneShot = 0;
    a.passive = 0;
    a.autoReconnect = 0;
    a.stampOverflows = 0;
    a.stopReceiving = 0;
}

}  // namespace

// Creates every lock and event the record owns; the defaulted destructor frees them through the
// unique_ptrs.
FentraAdapter::FentraAdapter() {
    usbLock = std::make_unique<nuvo_base::CCriticalSection>();
    commandLock = std::make_unique<nuvo_base::CCriticalSection>();
    answerLock = std::make_unique<nuvo_base::CCriticalSection>();
    frameTransmitLock = std::make_unique<nuvo_base::CCriticalSection>();
    frameReceiveLock = std::make_unique<nuvo_base::CCriticalSection>();
    receiveCycleLock = std::make_unique<nuvo_base::CCriticalSection>();
    transmitCycleLock = std::make_unique<nuvo_base::CCriticalSection>();
    pauseLock = std::make_unique<nuvo_base::CCriticalSection>();
    creditLock = std::make_unique<nuvo_base::CCriticalSection>();
    for (auto& e : answerEvents) e = std::make_unique<nuvo_base::CEvent>();
    transmitEvent = std::make_unique<nuvo_base::CEvent>();
    receiveEvent = std::make_unique<nuvo_base::CEvent>();
}

FentraAdapter::~FentraAdapter() = default;

namespace fentra {

// A thread's own binding wins over the process-wide selection.
FentraAdapter* Actual() { return tServiceRecord != nullptr ? tServiceRecord : gActual.load(); }

// Affects only the calling thread.
void BindServiceThread(FentraAdapter& record) { tServiceRecord = &record; }

std::unique_ptr<PacketBuffer> NewPacket() {
    // nothrow new gives null on shortage, and the empty braces value-initialise the buffer to
    // zeros.
    return std::unique_ptr<PacketBuffer>(new (std::nothrow) PacketBuffer{});
}

// Each queue is cleared under its own lock, one lock at a time and never two together; clearing
// frees the packets through their unique_ptrs.
void EmptyAllQueues(FentraAdapter& a) {
    {
        Guard hold(*a.commandLock);
        for (auto& q : a.requestQueues) q.clear();
    }
    {
        Guard hold(*a.answerLock);
        for (auto& q : a.answerQueues) q.clear();
    }
    {
        Guard hold(*a.frameTransmitLock);
        a.frameTransmitQueue.clear();
    }
    Guard hold(*a.frameReceiveLock);
    a.receiveQueue.clear();
}

}  // namespace fentra

FentraAdapter* FENTRA_PrepareAdapterEx(int32_t openMode, const char* text) {
    // Returns null when the record cannot be allocated.
    auto* a = new (std::nothrow) FentraAdapter;
    if (a == nullptr) return nullptr;
    a->openMode = openMode;
    SetText(*a, text);
    Reset(*a);
    return a;
}

FentraAdapter* FENTRA_PrepareAdapter() {
    return FENTRA_PrepareAdapterEx(fentra::kOpenByDescription, "USB <-> Serial");
}

FentraAdapter* FENTRA_PrepareAdapterEEPROM() {
    return FENTRA_PrepareAdapterEx(fentra::kOpenByDescription, "FENTRA");
}

// Reinitialises an existing record to the defaults; its queues and handle are left as they are.
FentraAdapter* FENTRA_SetDefaultAdapter(FentraAdapter* record) {
    if (record == nullptr) return nullptr;
    record->openMode = fentra::kOpenByDescription;
    SetText(*record, "USB <-> Serial");
    Reset(*record);
    return record;
}

FentraAdapter* FENTRA_PrepareAdapter2(FentraAdapter* record) { return FENTRA_SetDefaultAdapter(record); }

// Null is ignored; the queues are emptied under their locks before the record is deleted.
void FENTRA_DestroyAdapter(FentraAdapter* record) {
    if (record == nullptr) return;
    fentra::EmptyAllQueues(*record);
    delete record;
}

FentraAdapter* FENTRA_SelectActualAdapter(FentraAdapter* record) {
    // Plain atomic store without the access lock; null clears the selection.
    gActual = record;
    return record;
}

FentraAdapter* FENTRA_SetActualAdapter(FentraAdapter* record) { return FENTRA_SelectActualAdapter(record); }

FentraAdapter* FENTRA_SelectActualAdapterAccess(FentraAdapter* record) {
    // Stays locked until FENTRA_UnselectActualAdapterAccess, so another caller of this function
    // waits until then.
    AccessLock().Lock();
    gActual = record;
    return record;
}

void FENTRA_UnselectActualAdapterAccess() {
    // The selection is cleared before the lock is released, so the next holder does not start with
    // the previous record.
    gActual = nullptr;
    AccessLock().Unlock();
}

FentraAdapter* FENTRA_SelectThreadAdapter(FentraAdapter* record) {
    // Null makes this thread use the process-wide selection again.
    tServiceRecord = record;
    return record;
}
