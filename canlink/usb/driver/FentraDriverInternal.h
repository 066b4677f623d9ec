// Pieces of the FENTRA driver shared between its source files: queue helpers, the service
// thread entry points and the report conditions. Library-internal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "usb/driver/FentraAdapter.h"
#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/SectionGuard.h"
#include "nuvo_base/Thread.h"
#include "nuvarolink/D2xx.h"
#include "usb/UsbLinkPacket.h"
#include "usb/driver/FentraQueues.h"

namespace fentra {

using nuvaro::usblink::PacketBuffer;

// Both directions of the device's buffers, purged together on open, close and link checks.
inline constexpr uint32_t kPurgeBoth = nuvaro::d2xx::FT_PURGE_RX | nuvaro::d2xx::FT_PURGE_TX;

using Guard = nuvo_base::SectionGuard;

// Length of a queue, read under its lock.
template <typename Queue>
size_t LockedSize(nuvo_base::CCriticalSection& lock, const Queue& queue) {
    Guard hold(lock);
    return queue.size();
}

// Answer queue of a packet type from the adapter, or kAnswerQueueCount when it is no answer.
AnswerQueue AnswerQueueOf(uint8_t type);

// The record every exported function acts on; null when none is selected. On a service thread
// it is that thread's own record, so its reports reach its own adapter's callback.
FentraAdapter* Actual();
// Called first by each service thread.
void BindServiceThread(FentraAdapter& record);

// A fresh zeroed packet buffer, or null when memory is short.
std::unique_ptr<PacketBuffer> NewPacket();

// Appends a link-mode control packet (mode 0..3 -> type 0x01..0x04) to the control queue and
// wakes the transmit thread. False only without memory.
bool QueueControl(FentraAdapter& a, uint8_t linkMode);
// Appends a request to one of the request queues and wakes the transmit thread.
void QueueRequest(FentraAdapter& a, size_t queue, std::unique_ptr<PacketBuffer> packet);

// Writes bytes at once under the USB lock; a failed or short write stores the status and
// sets the write-failed flag.
bool WriteNow(FentraAdapter& a, const uint8_t* bytes, uint32_t length);
// One FT_Write of whole packets, noted in the transmit ledger first; the caller holds the USB lock.
nuvaro::d2xx::FT_STATUS WriteNoted(FentraAdapter& a, const uint8_t* bytes, uint32_t length,
                                   uint32_t* written);
// The link's bytes under way were purged: the transmit ledger starts afresh.
void LinkPurged(FentraAdapter& a);

// Reports go out only while the adapter runs both service threads, receives, and has a log
// callback.
bool ReportConditionsHold(FentraAdapter& a);

// Empties every queue of the record, freeing its packets.
void EmptyAllQueues(FentraAdapter& a);

// Opens the device the record names by its open mode into `handle` (modes other than 0..2 name
// no device); the record is not changed.
nuvaro::d2xx::FT_STATUS OpenDevice(const FentraAdapter& a, nuvaro::d2xx::FT_HANDLE* handle);

// Waits until the adapter forwards frames (running link mode), bounded by the response time-out.
bool WaitUntilForwarding(FentraAdapter& a);

// Resumes the service threads of a paused adapter and brings its link back to running.
void ResumeThreads(FentraAdapter& a);

int ReceiveThreadMain(nuvo_base::CThreadInfo* info);
int TransmitThreadMain(nuvo_base::CThreadInfo* info);

}  // namespace fentra
