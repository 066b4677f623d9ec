// Opening and closing a FENTRA adapter: the USB link set-up, the service threads, the
// controller set-up, and the close report on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Sja1000Registers.h"
#include "nuvarolink/D2xx.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvo_base/Thread.h"
#include "usb/FentraOpenMode.h"
#include "usb/driver/FentraCloseReport.h"
#include "usb/d2xx/SystemBackend.h"
#include "usb/driver/FentraDriverInternal.h"

namespace usblink = nuvaro::usblink;
namespace sja1000 = nuvarolink::sja1000;
namespace d2xx = nuvaro::d2xx;
using fentra::Actual;
using fentra::Guard;

namespace {

constexpr uint32_t kPipeRetryCount = 100;
constexpr uint8_t kLatencyMs = 2;
constexpr uint32_t kReadTimeoutMs = 1;
constexpr uint32_t kWriteTimeoutMs = 100;
constexpr uint32_t kInTransferSize = 8192;
constexpr uint32_t kInTransferSizeListenOnly = 4096;
constexpr uint32_t kDefaultResponseTimeoutMs = 500;
constexpr uint32_t kDefaultBatchLimit = 24;
constexpr uint32_t kDefaultIdleSleepMs = 3;
constexpr unsigned kTerminateWaitMs = 5000;
constexpr unsigned kJoinWaitMs = 1000;
// After a kill: how long the locks may stay taken before they are taken to be held by the dead thread.
constexpr auto kLockLeftHeldAfter = std::chrono::seconds(1);

constexpr uint8_t kLinkMode0[] = {usblink::kSync, usblink::kSetLinkMode0, 0};

void Sleep(unsigned ms) { nuvo_base::CThread::Sleep(ms); }

void ResetForOpen(FentraAdapter& a, LogCallback log) {
    a.stampOverflows = 0;
    a.framesSent = 0;
    a.framesReceived = 0;
    a.transmitRequeues = 0;
    a.framingErrors = 0;
    a.idleSleep = kDefaultIdleSleepMs;
    a.oneShot = 0;
    a.passive = 0;
    a.opened = false;
    a.writeFailed = 0;
    a.responseTimeout = kDefaultResponseTimeoutMs;
    a.transmitStatusCount = 0;
    a.log = log;
    a.batchLimit = kDefaultBatchLimit;
    a.transmitCritical = 0;
    a.receiveOverflows = 0;
    a.receiveOverflowing = false;
}

void WriteLinkModeIdleTwice() {
    FENTRA_SendUSB(kLinkMode0, 0);
    Sleep(30);
    FENTRA_SendUSB(kLinkMode0, 0);
    Sleep(50);
}

void StartThreads(FentraAdapter& a) {
    a.readCount = 0;
    a.readPosition = 0;
    {
        Guard hold(*a.creditLock);
        a.credit.Reset();  // the purged link carries nothing; the controller starts empty
    }
    a.receiveThread =
        std::make_unique<nuvo_base::CThread>(&fentra::ReceiveThreadMain, &a, false, nullptr, nullptr);
    a.transmitThread =
        std::make_unique<nuvo_base::CThread>(&fentra::TransmitThreadMain, &a, false, nullptr, nullptr);
    a.receiveThread->SetPriority(ePriorityHighest);
    a.receiveThread->Start();
    a.transmitThread->Start();
}

// True when the thread did not end by itself and was killed.
bool StopThread(std::unique_ptr<nuvo_base::CThread>& thread) {
    if (!thread) return false;
    thread->Terminate(true, kTerminateWaitMs);
    return !thread->Join(kJoinWaitMs);
}

// A killed service thread may have died holding some of the record's locks (one stuck in a
// callback holds its cycle lock and often a queue lock). Where the kill unwinds the thread
// (Linux) they are free again; where it does not (Windows) nobody would ever get them, and the
// close and every later open would wait for ever. Such a lock is replaced; the old one is left
// allocated, as its dead owner still holds it.
void ReplaceLocksLeftHeld(FentraAdapter& a) {
    const auto end = std::chrono::steady_clock::now() + kLockLeftHeldAfter;
    for (auto* lock : {&a.usbLock, &a.commandLock, &a.answerLock, &a.frameTransmitLock, &a.frameReceiveLock,
                       &a.receiveCycleLock, &a.transmitCycleLock, &a.creditLock}) {
        bool got = false;
        while (!(got = (*lock)->TryLock()) && std::chrono::steady_clock::now() < end) Sleep(5);
        if (got) {
            (*lock)->Unlock();
            continue;
        }
        static_cast<void>(lock->release());
        *lock = std::make_unique<nuvo_base::CCriticalSection>();
    }
}

// Stops both service threads in the given order; a kill leaves no lock held.
void StopThreads(FentraAdapter& a, bool transmitFirst) {
    bool killed = false;
    if (transmitFirst) {
        killed |= StopThread(a.transmitThread);
        killed |= StopThread(a.receiveThread);
    } else {
        killed |= StopThread(a.receiveThread);
        killed |= StopThread(a.transmitThread);
    }
    if (killed) ReplaceLocksLeftHeld(a);
}

// Undoes an open whose adapter never came up: threads stopped, queues emptied, port closed.
void AbandonOpen(FentraAdapter& a) {
    a.stopReceiving = 1;
    StopThreads(a, false);
    a.receiveThread.reset();
    a.transmitThread.reset();
    fentra::EmptyAllQueues(a);
    d2xx::FT_Purge(a.handle, fentra::kPurgeBoth);
    d2xx::FT_Close(a.handle);
    a.handle = nullptr;
    a.log = nullptr;
    a.opened = false;
    a.threadsFlag = false;
}

struct OpenVariant {
    bool listenOnly;
};

bool OpenAdapter(int32_t rate, bool threads, LogCallback log, OpenVariant v) {
    FentraAdapter* ap = Actual();
    if (ap == nullptr) return false;
    FentraAdapter& a = *ap;
    // A second open would start a second pair of threads on the same record.
    if (a.opened) return false;
    ResetForOpen(a, log);
    const auto say = [&a, &v](const char* text) {
        if (v.listenOnly) return;
        if (const LogCallback log = a.log) log(0, text);
    };

    uint32_t devices = 0;
    a.lastStatus = d2xx::FT_CreateDeviceInfoList(&devices);
    if (a.lastStatus != d2xx::FT_OK) {
        // A missing driver library looks like any failed list; the user needs to know which.
        if (const std::string why = d2xx::CurrentBackendProblem(); !why.empty()) say(why.c_str());
        say("Error: FT_CreateDeviceInfoList");
        FENTRA_CheckUSBStatus("FT_CreateDeviceInfoList");
        return false;
    }
    if (devices == 0) {
        say("Error: FT_CreateDeviceInfoList numDevs ==0");
        return false;
    }
    a.lastStatus = fentra::OpenDevice(a, &a.handle);
    if (!v.listenOnly) d2xx::FT_SetResetPipeRetryCount(a.handle, kPipeRetryCount);
    if (!v.listenOnly) FENTRA_CheckUSBStatus("FT_Open");
    if (a.lastStatus != d2xx::FT_OK) {
        say("Error: FT_Open");
        if (a.handle) d2xx::FT_Close(a.handle);
        a.handle = nullptr;
        a.opened = false;
        return false;
    }

    a.opened = true;
    d2xx::FT_Purge(a.handle, fentra::kPurgeBoth);
    a.lastStatus = d2xx::FT_ResetDevice(a.handle);
    d2xx::FT_SetLatencyTimer(a.handle, kLatencyMs);
    d2xx::FT_SetTimeouts(a.handle, kReadTimeoutMs, kWriteTimeoutMs);
    d2xx::FT_SetUSBParameters(a.handle, v.listenOnly ? kInTransferSizeListenOnly : kInTransferSize, 0);
    a.timeouts = 0;
    a.answers = 0;
    a.writeErrors = 0;
    a.readErrors = 0;
    a.timeStampMode = false;
    a.threadsFlag = threads;

    if (!v.listenOnly) WriteLinkModeIdleTwice();
    a.stopReceiving = 1;
    d2xx::FT_Purge(a.handle, fentra::kPurgeBoth);
    if (threads) StartThreads(a);

    for (int i = 0; i < 3; ++i) FENTRA_Loopback();
    if (!v.listenOnly) fentra::QueueControl(a, usblink::kLinkModeIdle);
    fentra::QueueControl(a, usblink::kLinkModeIdle);
    Sleep(20);
    fentra::QueueControl(a, usblink::kLinkModeConfigure);

    FENTRA_ClearBuffers();
    if (!v.listenOnly) d2xx::FT_SetResetPipeRetryCount(a.handle, kPipeRetryCount);
    Sleep(70);
    a.bitRate = static_cast<CAN_SPEED>(rate);
    if (threads) {
        if (v.listenOnly) {
            d2xx::FT_Purge(a.handle, fentra::kPurgeBoth);
            fentra::LinkPurged(a);
            FENTRA_ListenOnly(rate, true);
        } else {
            FENTRA_SetupBasic(rate);
        }
    }
    a.stopReceiving = 0;
    a.framingErrors = 0;
    if (threads && !fentra::WaitUntilForwarding(a)) {
        say("Error: FENTRA_GetMode");
        AbandonOpen(a);
        return false;
    }
    return true;
}

// Shared by both closes; `ext` selects FENTRA_CloseExt's variant of each step.
void CloseAdapter(FentraAdapter& a, bool ext) {
    // Paused threads would end without serving the close's requests.
    if (a.paused) fentra::ResumeThreads(a);
    // Releases a caller blocked in FENTRA_WaitForRxMessage, who finds the flag set and returns false.
    a.stopReceiving = 1;
    a.receiveEvent->Set();
    if (!ext) Sleep(30);
    d2xx::FT_Purge(a.handle, fentra::kPurgeBoth);
    if (!ext) Sleep(30);

    if (auto disableAll = fentra::NewPacket()) {
        usblink::BuildRequest(*disableAll, usblink::kHwSyncDisableAll, {});
        fentra::QueueRequest(a, fentra::kReqHwSync, std::move(disableAll));
    }
    fentra::QueueControl(a, usblink::kLinkModeConfigure);
    FENTRA_ReadReg(sja1000::kRegMode, nullptr);
    FENTRA_WriteReg(sja1000::kRegMode, sja1000::kModeReset);
    FENTRA_Command0(usblink::kCmdResetMode);

    fentra::QueueControl(a, usblink::kLinkModeIdle);
    Sleep(15);
    fentra::QueueControl(a, usblink::kLinkModeIdle);
    if (ext)
        Sleep(20);
    else
        WriteLinkModeIdleTwice();

    if (ext) {
        a.lastStatus = d2xx::FT_StopInTask(a.handle);
        FENTRA_CheckUSBStatus("FT_StopInTask");
        Sleep(25);
    } else {
        d2xx::FT_StopInTask(a.handle);
        Sleep(30);
    }

    if (a.threadsFlag) StopThreads(a, ext);
    a.receiveThread.reset();
    a.transmitThread.reset();
    fentra::EmptyAllQueues(a);

    d2xx::FT_Purge(a.handle, fentra::kPurgeBoth);
    if (ext) {
        a.lastStatus = d2xx::FT_RestartInTask(a.handle);
        FENTRA_CheckUSBStatus("FT_RestartInTask");
        a.lastStatus = d2xx::FT_CyclePort(a.handle);
        FENTRA_CheckUSBStatus("FT_CyclePort");
        Sleep(500);
        a.lastStatus = d2xx::FT_Close(a.handle);
        FENTRA_CheckUSBStatus("FT_Close");
    } else {
        d2xx::FT_RestartInTask(a.handle);
        d2xx::FT_Purge(a.handle, fentra::kPurgeBoth);
        d2xx::FT_Close(a.handle);
    }
    a.handle = nullptr;
    a.log = nullptr;
    a.opened = false;
    a.threadsFlag = false;

    const std::string report = fentra::CloseReport(a.timeouts, a.answers, a.readErrors, a.writeErrors);
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

namespace fentra {

// The set-up's last link-mode request may still wait behind others when the set-up returns; the
// adapter forwards frames only once it has run. Mode queries go out ahead of link-mode requests,
// so the first one that reads the running mode was sent after it. Bounded by the response
// time-out.
bool WaitUntilForwarding(FentraAdapter& a) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.responseTimeout.load());
    for (;;) {
        int32_t mode = -1;
        if (FENTRA_GetMode(&mode) && mode == usblink::kLinkModeRunning) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(1);
    }
}

d2xx::FT_STATUS OpenDevice(const FentraAdapter& a, d2xx::FT_HANDLE* handle) {
    *handle = nullptr;
    switch (a.openMode) {
        case kOpenByIndex: {
            char* end = nullptr;
            const long index = std::strtol(a.deviceText, &end, 10);
            if (end == a.deviceText) return d2xx::FT_DEVICE_NOT_FOUND;
            return d2xx::FT_Open(static_cast<int>(index), handle);
        }
        case kOpenBySerial: return d2xx::FT_OpenEx(a.deviceText, d2xx::FT_OPEN_BY_SERIAL_NUMBER, handle);
        case kOpenByDescription: return d2xx::FT_OpenEx(a.deviceText, d2xx::FT_OPEN_BY_DESCRIPTION, handle);
        default: return d2xx::FT_INVALID_PARAMETER;
    }
}

}  // namespace fentra

bool FENTRA_Open(int32_t rate, bool threads, LogCallback log, int32_t /*unused*/) {
    return OpenAdapter(rate, threads, log, {false});
}

bool FENTRA_OpenListenOnly(int32_t rate, bool threads, LogCallback log) {
    return OpenAdapter(rate, threads, log, {true});
}

bool FENTRA_Close() {
    FentraAdapter* a = Actual();
    if (a == nullptr || !a->opened) return false;
    CloseAdapter(*a, false);
    return true;
}

bool FENTRA_CloseExt() {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    if (a->opened) CloseAdapter(*a, true);
    return true;
}

void FENTRA_CloseErrorChannel() {
    if (FentraAdapter* a = Actual()) a->log = nullptr;
}
