// Reports of the FENTRA driver (message table, formatted texts, D2XX status texts, decoded
// error code capture), the error counters the adapter reports and the statistics snapshot.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nuvarolink/FentraDriver.h"
#include "usb/driver/FentraDriverInternal.h"
#include "usb/driver/FentraReportTexts.h"

namespace usblink = nuvaro::usblink;
using fentra::Actual;
using fentra::Guard;

namespace {

// Sized so that one report text, terminator included, fits in a single per-thread buffer.
constexpr size_t kTextBufferSize = 128;  // longer texts are cut to 127 characters

// One buffer per thread: the service threads and callers report at the same time, and a text
// only has to live for the duration of its callback.
thread_local char tErrorText[kTextBufferSize];
// Kept apart from tErrorText, so a text formatted by FENTRA_AdapterError never overwrites one
// formatted by FENTRA_Error on the same thread.
thread_local char tAdapterErrorText[kTextBufferSize];

// Builds a request of the given type with an empty payload and queues it on the named request
// queue of the selected adapter, where the transmit thread writes it on a later pass; false when
// no adapter is selected or no packet could be had.
bool QueueCounterRequest(fentra::RequestQueue queue, uint8_t type) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    auto packet = fentra::NewPacket();
    if (!packet) return false;
    usblink::BuildRequest(*packet, type, {});
    fentra::QueueRequest(*a, queue, std::move(packet));
    return true;
}

// Both thread pointers are tested before IsThreadActive, so a missing thread object is never
// dereferenced; all five conditions must hold.
bool ThreadsActive(FentraAdapter& a) {
    return a.threadsFlag && a.receiveThread && a.transmitThread && a.receiveThread->IsThreadActive() &&
           a.transmitThread->IsThreadActive();
}

}  // namespace

namespace fentra {

// Table reports on the selected adapter go out only while both service threads run, receiving has
// not been stopped and a log callback is set.
bool ReportConditionsHold(FentraAdapter& a) {
    return ThreadsActive(a) && !a.stopReceiving && a.log != nullptr;
}

}  // namespace fentra

// StatusFormat gives no format for a status that needs no report, and then nothing is logged; a
// null operation is passed on as an empty string.
void FENTRA_CheckUSBStatus(const char* operation) {
    FentraAdapter* a = Actual();
    if (a == nullptr) return;
    if (const char* format = fentra::StatusFormat(a->lastStatus))
        FENTRA_Error(format, operation ? operation : "");
}

// The log callback is read once into a local, and the text is cut to fit the calling thread's
// buffer; without a selected adapter, a format or a log callback, nothing is formatted at all.
void FENTRA_Error(const char* format, ...) {
    FentraAdapter* a = Actual();
    if (a == nullptr || format == nullptr) return;
    const LogCallback log = a->log;
    if (log == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(tErrorText, sizeof tErrorText, format, args);
    va_end(args);
    log(fentra::kFormattedTextCode, tErrorText);
}

// Reports through the given record's own log, not the selected adapter's, although some adapter
// must still be selected.
void FENTRA_AdapterError(FentraAdapter* record, const char* format, ...) {
    if (Actual() == nullptr || record == nullptr || format == nullptr) return;
    const LogCallback log = record->log;
    if (log == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(tAdapterErrorText, sizeof tAdapterErrorText, format, args);
    va_end(args);
    log(fentra::kFormattedTextCode, tAdapterErrorText);
}

void FENTRA_ErrorTable(int32_t code) {
    const char* text = fentra::MessageText(code);
    // Read once: another thread may select or unselect an adapter meanwhile.
    FentraAdapter* a = Actual();
    // Unlike FENTRA_AdapterErrorTable, this also requires ReportConditionsHold, so nothing is
    // reported while the service threads are down or receiving has stopped.
    if (text == nullptr || a == nullptr || !fentra::ReportConditionsHold(*a)) return;
    if (LogCallback log = a->log) log(code, text);
}

// Needs only a selected adapter, a record and its log callback; thread state is not checked here.
void FENTRA_AdapterErrorTable(FentraAdapter* record, int32_t code) {
    const char* text = fentra::MessageText(code);
    if (text == nullptr || Actual() == nullptr || record == nullptr) return;
    if (LogCallback log = record->log) log(code, text);
}

// The selected adapter may be null; with a null text the decoded words are then not reported, but
// the result is still true for a non-zero code.
bool FENTRA_ErrorCaptureDecoder(uint8_t ecc, char* text) {
    return FENTRA_ErrorCaptureDecoder2(Actual(), ecc, text);
}

bool FENTRA_ErrorCaptureDecoder2(FentraAdapter* record, uint8_t ecc, char* text) {
    // Zero means no error was captured: false, and the text buffer is left untouched.
    if (ecc == 0) return false;
    const std::string words = fentra::DecodeErrorCapture(ecc);
    if (text != nullptr) {
        // The copy includes the terminator, so the caller's buffer must hold words.size() + 1
        // bytes.
        std::memcpy(text, words.c_str(), words.size() + 1);
        return true;
    }
    if (record != nullptr) FENTRA_AdapterError(record, "ECC: %s", words.c_str());
    return true;
}

// Each counter has its own request queue; the pointer argument is ignored.
bool FENTRA_ReadTEC(void*) { return QueueCounterRequest(fentra::kReqReadTec, usblink::kReadTec); }
bool FENTRA_ReadREC(void*) { return QueueCounterRequest(fentra::kReqReadRec, usblink::kReadRec); }
bool FENTRA_ReadRST(void*) { return QueueCounterRequest(fentra::kReqReadRst, usblink::kReadRst); }

// The fresh value arrives with the answer; until then the last one is returned.
uint8_t FENTRA_GetTEC() {
    FentraAdapter* a = Actual();
    // Zero is returned both for a closed adapter and for a counter that really is zero.
    if (a == nullptr || !a->opened) return 0;
    FENTRA_ReadTEC(nullptr);
    return a->tec;
}

uint8_t FENTRA_GetREC() {
    FentraAdapter* a = Actual();
    if (a == nullptr || !a->opened) return 0;
    FENTRA_ReadREC(nullptr);
    return a->rec;
}

uint32_t FENTRA_GetRST() {
    FentraAdapter* a = Actual();
    if (a == nullptr || !a->opened) return 0;
    FENTRA_ReadRST(nullptr);
    return a->rst;
}

// Ignored without a selected, open adapter.
void FENTRA_EnableReadTEC(bool on) {
    FentraAdapter* a = Actual();
    if (a != nullptr && a->opened) FENTRA_CmdEnableReadTEC(on);
}

void FENTRA_EnableReadREC(bool on) {
    FentraAdapter* a = Actual();
    if (a != nullptr && a->opened) FENTRA_CmdEnableReadREC(on);
}

int32_t FENTRA_GetTransmitErrors() {
    FentraAdapter* a = Actual();
    if (a == nullptr) return -1;
    // The USB lock is taken only while the adapter is open; for a closed one the count is read
    // directly.
    if (!a->opened) return static_cast<int32_t>(a->transmitStatusCount);
    Guard hold(*a->usbLock);
    return static_cast<int32_t>(a->transmitStatusCount);
}

void FENTRA_ClearTransmitErrors() {
    FentraAdapter* a = Actual();
    if (a == nullptr) return;
    if (!a->opened) {
        a->transmitStatusCount = 0;
        return;
    }
    Guard hold(*a->usbLock);
    a->transmitStatusCount = 0;
}

uint32_t FENTRA_GetLost() {
    FentraAdapter* a = Actual();
    // Lost frames are the framing-error count, read atomically; 0 without a selected adapter.
    return a == nullptr ? 0 : a->framingErrors.load();
}

bool FENTRA_GetRequestCounts(uint32_t* timeouts, uint32_t* answers, uint32_t* readErrors,
                             uint32_t* writeErrors) {
    const FentraAdapter* a = Actual();
    if (a == nullptr) return false;
    // Each null output pointer is skipped; false only when no adapter is selected.
    if (timeouts) *timeouts = a->timeouts;
    if (answers) *answers = a->answers;
    if (readErrors) *readErrors = a->readErrors;
    if (writeErrors) *writeErrors = a->writeErrors;
    return true;
}

void FENTRA_GetStatistics(UsbStatistics* s) {
    FentraAdapter* a = Actual();
    // The snapshot is left untouched unless an adapter is selected, s is given and both service
    // threads run.
    if (a == nullptr || s == nullptr || !ThreadsActive(*a)) return;
    using namespace fentra;
    s->RxFramesWaiting = static_cast<uint32_t>(LockedSize(*a->frameReceiveLock, a->receiveQueue));
    s->TxFramesWaiting = static_cast<uint32_t>(LockedSize(*a->frameTransmitLock, a->frameTransmitQueue));
    {
        Guard hold(*a->answerLock);
        s->AnswersReadReg = static_cast<uint32_t>(a->answerQueues[kAnsReadReg].size());
        s->AnswersWriteReg = static_cast<uint32_t>(a->answerQueues[kAnsWriteReg].size());
        s->AnswersWriteReadReg = static_cast<uint32_t>(a->answerQueues[kAnsWriteReadReg].size());
        s->AnswersBitMod = static_cast<uint32_t>(a->answerQueues[kAnsBitMod].size());
        s->AnswersBitModRead = static_cast<uint32_t>(a->answerQueues[kAnsBitModRead].size());
    }
    {
        Guard hold(*a->commandLock);
        s->RequestsReadReg = static_cast<uint32_t>(a->requestQueues[kReqReadReg].size());
        s->RequestsWriteReg = static_cast<uint32_t>(a->requestQueues[kReqWriteReg].size());
        s->RequestsWriteReadReg = static_cast<uint32_t>(a->requestQueues[kReqWriteReadReg].size());
        s->RequestsBitMod = static_cast<uint32_t>(a->requestQueues[kReqBitMod].size());
        s->RequestsBitModRead = static_cast<uint32_t>(a->requestQueues[kReqBitModRead].size());
    }
    // The remaining counters are copied without a lock.
    s->UsbRxBytes = a->usbReceiveBytes;
    s->UsbTxBytes = a->usbTransmitBytes;
    s->ReportValue1 = a->reportValue1;
    s->ReportValue2 = a->reportValue2;
    s->TEC = a->tec;
    s->REC = a->rec;
    s->Timeouts = a->timeouts;
    s->Answers = a->answers;
    s->WriteErrors = a->writeErrors;
    s->ReadErrors = a->readErrors;
    s->ReportWord = a->reportWord;
    s->FramesSent = a->framesSent;
    s->FramesReceived = a->framesReceived;
    s->TxRequeues = a->transmitRequeues;
    s->FramingErrors = a->framingErrors;
}
