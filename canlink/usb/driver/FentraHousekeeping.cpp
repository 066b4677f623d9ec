// Housekeeping around the USB link of the actual adapter: link checks, port cycling, waiting for
// the device, pausing the service threads, load and priority switches, processor affinity, the
// device's serial number and the simulated USB error.
#include <chrono>

#include "core/Sja1000Registers.h"
#include "nuvarolink/D2xx.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarolink/FentraHousekeeping.h"
#include "usb/FentraOpenMode.h"
#include "usb/driver/FentraDriverInternal.h"
#include "usb/hotplug/ProcessAffinity.h"

namespace d2xx = nuvaro::d2xx;
namespace usblink = nuvaro::usblink;
namespace sja1000 = nuvarolink::sja1000;
using fentra::Actual;
using fentra::Guard;

namespace {

// 100 tries of 100 ms each: up to about ten seconds of waiting for the device after a port cycle.
constexpr uint32_t kCycleTries = 100;
constexpr unsigned kCycleWaitMs = 100;
constexpr unsigned kConnectWaitMs = 100;
// Idle sleeps in milliseconds for busy and quiet traffic, stored in the record's idleSleep.
constexpr uint32_t kBusyIdleSleepMs = 3;
constexpr uint32_t kQuietIdleSleepMs = 15;
constexpr unsigned kSettleMs = 50;

// The flag alone is not enough; both thread objects must exist as well.
bool HasThreads(const FentraAdapter& a) { return a.threadsFlag && a.receiveThread && a.transmitThread; }

bool ModeIsRunning() {
    int32_t mode = -1;
    // A failed FENTRA_GetMode counts as not running.
    return FENTRA_GetMode(&mode) && mode == usblink::kLinkModeRunning;
}

// Ends with receive at time-critical priority and transmit at highest.
void BusyPriorities(FentraAdapter& a) {
    a.transmitThread->SetPriority(ePriorityTimeCritical);
    a.receiveThread->SetPriority(ePriorityTimeCritical);
    a.transmitThread->SetPriority(ePriorityHighest);
}

// Lets FENTRA_Pause refuse a call made from one of the record's own service threads.
bool OnServiceThread(const FentraAdapter& a) {
    const nuvo_base::CThread* current = nuvo_base::CThread::GetCurrent();
    return current && (current == a.receiveThread.get() || current == a.transmitThread.get());
}

// Whether the record's own device is listed: for open modes 1 and 2 it opens, or is open
// elsewhere; by index any device counts.
bool OwnDeviceListed(const FentraAdapter& a) {
    uint32_t count = 0;
    if (d2xx::FT_CreateDeviceInfoList(&count) != d2xx::FT_OK || count == 0) return false;
    if (a.openMode == fentra::kOpenByIndex) return true;
    d2xx::FT_HANDLE probe = nullptr;
    // Uses a probe handle of its own, closed whenever one was handed back, so the record's handle
    // is left alone.
    const d2xx::FT_STATUS status = fentra::OpenDevice(a, &probe);
    if (probe) d2xx::FT_Close(probe);
    return status == d2xx::FT_OK || status == d2xx::FT_DEVICE_NOT_OPENED;
}

void PauseThreads(FentraAdapter& a) {
    // Received frames are refused from here until resume clears the flag.
    a.stopReceiving = 1;
    a.idleSleep = kBusyIdleSleepMs;
    BusyPriorities(a);
    // Three rounds of reading the mode register and writing reset mode, sent while both threads
    // run at raised priority.
    for (int i = 0; i < 3; ++i) {
        FENTRA_ReadReg(sja1000::kRegMode, nullptr);
        FENTRA_WriteReg(sja1000::kRegMode, sja1000::kModeReset);
    }
    nuvo_base::CThread::Sleep(kSettleMs);
    a.idleSleep = kQuietIdleSleepMs;
    a.receiveThread->SetPriority(ePriorityNormal);
    a.transmitThread->SetPriority(ePriorityNormal);
    a.transmitThread->SetPriority(ePriorityLowest);
    {
        Guard usb(*a.usbLock);
        // Under the USB lock, like every other D2XX call on the handle.
        d2xx::FT_StopInTask(a.handle);
    }
    a.receiveThread->Suspend();
    a.transmitThread->Suspend();
    // A suspended thread stops at the end of its pass; holding its cycle lock once proves it has.
    a.receiveCycleLock->Lock();
    a.receiveCycleLock->Unlock();
    a.transmitCycleLock->Lock();
    a.transmitCycleLock->Unlock();
    // Set only after both threads are proven idle, so resuming never meets a thread that is still
    // inside a pass.
    a.paused = true;
}

}  // namespace

namespace fentra {

void ResumeThreads(FentraAdapter& a) {
    {
        Guard usb(*a.usbLock);
        // Purged before the threads start, so stale bytes from the pause are not read, and the
        // transmit ledger starts afresh to match.
        d2xx::FT_Purge(a.handle, fentra::kPurgeBoth);
        LinkPurged(a);
    }
    // Started before the in-task restart; paused is cleared in between.
    a.receiveThread->Start();
    a.transmitThread->Start();
    a.paused = false;
    {
        Guard usb(*a.usbLock);
        d2xx::FT_RestartInTask(a.handle);
    }
    a.idleSleep = kBusyIdleSleepMs;
    BusyPriorities(a);
    nuvo_base::CThread::Sleep(kSettleMs);
    FENTRA_ClearBuffers();
    // After the buffers are cleared: three loopbacks, then running link mode, then three rounds
    // that set operating mode while keeping the acceptance-filter bit read back from the register.
    for (int i = 0; i < 3; ++i) FENTRA_Loopback();
    QueueControl(a, usblink::kLinkModeRunning);
    for (int i = 0; i < 3; ++i) {
        uint8_t mode = 0;
        FENTRA_ReadReg(sja1000::kRegMode, &mode);
        FENTRA_WriteReg(sja1000::kRegMode,
                        (mode & sja1000::kModeAcceptanceFilterBit) | sja1000::kModeOperating);
        FENTRA_ReadReg(sja1000::kRegMode, nullptr);
    }
    // Cleared last, so frames are accepted only once the controller is back in operating mode.
    a.stopReceiving = 0;
}

}  // namespace fentra

bool FENTRA_CheckUSB() {
    FentraAdapter* a = Actual();
    // Fails at once while a nonzero status is stored, including one set by
    // FENTRA_SimulateUSBError.
    if (a == nullptr || a->lastStatus != d2xx::FT_OK) return false;
    d2xx::FT_STATUS status;
    {
        Guard usb(*a->usbLock);
        uint32_t rx = 0, tx = 0, events = 0;
        status = d2xx::FT_GetStatus(a->handle, &rx, &tx, &events);
    }
    a->lastStatus = status;
    if (status != d2xx::FT_OK) return false;
    // The mode answer travels through the answer queue, which does not depend on the
    // stop-receiving flag; frames keep arriving meanwhile.
    return ModeIsRunning() || ModeIsRunning();
}

bool FENTRA_CheckFENTRA() {
    if (Actual() == nullptr) return false;
    return ModeIsRunning();
}

bool FENTRA_CyclePort() {
    FentraAdapter* a = Actual();
    if (a == nullptr || a->handle == nullptr) return false;
    {
        Guard usb(*a->usbLock);
        // The result is stored and then reported by FENTRA_CheckUSBStatus.
        a->lastStatus = d2xx::FT_CyclePort(a->handle);
    }
    FENTRA_CheckUSBStatus("FT_CyclePort");
    for (uint32_t i = 0; i < kCycleTries; ++i) {
        nuvo_base::CThread::Sleep(kCycleWaitMs);
        // Returns true once the device is listed again, even when FT_CyclePort itself failed.
        if (OwnDeviceListed(*a)) return true;
    }
    return false;
}

bool FENTRA_WaitForConnection(uint32_t tries) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    uint32_t attempts = 0;
    // do-while: even tries 0 makes one attempt; tries 3 means up to three opens, about 300 ms.
    do {
        // A handle of its own: the record's may be live.
        d2xx::FT_HANDLE probe = nullptr;
        a->lastStatus = fentra::OpenDevice(*a, &probe);
        if (a->lastStatus == d2xx::FT_OK) {
            d2xx::FT_Close(probe);
            return true;
        }
        if (const LogCallback log = a->log) log(0, "Waiting");
        nuvo_base::CThread::Sleep(kConnectWaitMs);
        // A handle handed back with a failing status is closed as well.
        if (probe) d2xx::FT_Close(probe);
    } while (++attempts < tries);
    if (const LogCallback log = a->log) log(0, "Timeout");
    return false;
}

bool FENTRA_StopReceiving(uint8_t flag) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    // Only stores the flag, which is read elsewhere.
    a->stopReceiving = flag;
    return true;
}

bool FENTRA_Pause(bool pause) {
    FentraAdapter* a = Actual();
    // Refused on a record that is not open, that lacks its threads, or from one of its service
    // threads, which could not wait for its own pass to end.
    if (a == nullptr || !a->opened || !HasThreads(*a) || OnServiceThread(*a)) return false;
    // Serialises pause and resume, so two callers cannot suspend and start the threads at the same
    // time.
    Guard hold(*a->pauseLock);
    if (pause == a->paused) return true;  // pausing twice or resuming a running adapter changes nothing
    if (pause)
        PauseThreads(*a);
    else
        fentra::ResumeThreads(*a);
    return true;
}

void FENTRA_HighBusLoad() {
    FentraAdapter* a = Actual();
    if (a == nullptr || !HasThreads(*a)) return;
    // 3 ms idle sleep and both threads at time-critical priority.
    a->idleSleep = kBusyIdleSleepMs;
    a->transmitThread->SetPriority(ePriorityTimeCritical);
    a->receiveThread->SetPriority(ePriorityTimeCritical);
}

void FENTRA_LowBusLoad() {
    FentraAdapter* a = Actual();
    if (a == nullptr || !HasThreads(*a)) return;
    // 15 ms idle sleep and both threads back at normal priority.
    a->idleSleep = kQuietIdleSleepMs;
    a->receiveThread->SetPriority(ePriorityNormal);
    a->transmitThread->SetPriority(ePriorityNormal);
}

void FENTRA_HighTransmit() {
    FentraAdapter* a = Actual();
    if (a == nullptr || !HasThreads(*a)) return;
    a->transmitThread->SetPriority(ePriorityHighest);
}

void FENTRA_LowTransmit() {
    FentraAdapter* a = Actual();
    if (a == nullptr || !HasThreads(*a)) return;
    a->transmitThread->SetPriority(ePriorityLowest);
}

bool FENTRA_SetSingleCPU() {
    if (Actual() == nullptr) return false;
    uint32_t mask = 0;
    fentra::platform::GetProcessAffinity(&mask);
    // Pins the process to the first processor (mask 1); the result is that of SetProcessAffinity.
    return fentra::platform::SetProcessAffinity(1);
}

bool FENTRA_SetCPU(uint32_t mask) {
    if (Actual() == nullptr) return false;
    // The mask is passed on unchanged.
    return fentra::platform::SetProcessAffinity(mask);
}

const char* FENTRA_GetUSBDeviceInfo() {
    // Per thread, so that two threads asking at once do not overwrite each other's text.
    thread_local char serial[d2xx::kSerialTextSize + 1];
    FentraAdapter* a = Actual();
    if (a == nullptr) return nullptr;
    char description[d2xx::kDescriptionTextSize] = {};
    uint32_t type = 0, id = 0;
    d2xx::FT_STATUS status;
    {
        Guard usb(*a->usbLock);
        // The description is fetched but not returned.
        status = d2xx::FT_GetDeviceInfo(a->handle, &type, &id, serial, description);
    }
    // The text is empty when the call fails, and the last byte is always a terminator; the pointer
    // stays valid until this thread's next call.
    if (status != d2xx::FT_OK) serial[0] = '\0';
    serial[d2xx::kSerialTextSize] = '\0';
    return serial;
}

void FENTRA_SimulateUSBError(uint32_t status) {
    // Any nonzero value makes FENTRA_CheckUSB fail until lastStatus is set again; 0 clears it.
    if (FentraAdapter* a = Actual()) a->lastStatus = status;
}

void FENTRA_AutoRecconectEnable(uint8_t flag) {
    // Only stores the flag in the record.
    if (FentraAdapter* a = Actual()) a->autoReconnect = flag;
}
