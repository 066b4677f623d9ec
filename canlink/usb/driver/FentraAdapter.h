// The FENTRA adapter record (library-internal; callers only hold pointers to it). Fields read by
// several threads are atomic, and the locks and events live as long as the record, so a call on
// a record that is not open finds them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "nuvarolink/BitRate.h"
#include "nuvarolink/Callbacks.h"
#include "nuvarolink/D2xx.h"
#include "nuvarolink/Export.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Event.h"
#include "nuvo_base/Thread.h"
#include "usb/UsbLinkPacket.h"
#include "usb/driver/FentraQueues.h"
#include "usb/driver/FentraTransmitCredit.h"

inline constexpr size_t kFentraDeviceTextSize = 128;
// Frames a queue holds by default (FENTRA_SetQueueLimits changes them): a second or more of a
// 1 Mbit/s bus, far below what would strain memory.
inline constexpr uint32_t kFentraDefaultTransmitQueueLimit = 16384;
inline constexpr uint32_t kFentraDefaultReceiveQueueLimit = 65536;

using FentraPacketQueue = std::deque<std::unique_ptr<nuvaro::usblink::PacketBuffer>>;

struct FentraAdapter {
    FentraAdapter();
    ~FentraAdapter();

    std::atomic<bool> threadsFlag{false};
    std::atomic<LogCallback> log{nullptr};
    int32_t openMode = 0;
    char deviceText[kFentraDeviceTextSize] = {};
    int32_t firmwareMajor = 0, firmwareMinor = 0;
    nuvaro::d2xx::FT_HANDLE handle = nullptr;
    std::atomic<uint32_t> lastStatus{0};
    std::atomic<uint8_t> transmitCritical{0};
    std::atomic<uint32_t> usbReceiveBytes{0}, usbTransmitBytes{0};
    std::atomic<bool> opened{false};
    std::atomic<uint32_t> writeFailed{0};
    std::atomic<uint32_t> timeouts{0}, answers{0}, writeErrors{0}, readErrors{0};
    std::atomic<uint32_t> framesSent{0}, framesReceived{0}, transmitRequeues{0}, framingErrors{0};
    std::atomic<uint8_t> tec{0}, rec{0};
    std::atomic<uint32_t> rst{0};
    uint32_t transmitStatusCount = 0;  // under the USB lock
    std::atomic<uint32_t> criticalLimit{0}, readyLimit{0}, batchLimit{0};
    std::atomic<uint32_t> responseTimeout{0};
    std::atomic<int32_t> bitRate{0};
    std::atomic<uint32_t> idleSleep{0};
    std::atomic<bool> timeStampMode{false};
    std::atomic<uint32_t> stampOverflows{0};
    std::atomic<uint8_t> autoReconnect{0}, oneShot{0}, passive{0}, speedProbeError{0};
    std::atomic<uint8_t> stopReceiving{0};

    std::unique_ptr<nuvo_base::CThread> receiveThread, transmitThread;
    uint8_t readBuffer[1024] = {};
    uint32_t readCount = 0, readPosition = 0;  // receive thread only

    // Kept for the record's life, so that a call on a record that is not open finds them.
    std::unique_ptr<nuvo_base::CCriticalSection> usbLock, commandLock, answerLock, frameTransmitLock,
        frameReceiveLock;
    std::array<FentraPacketQueue, fentra::kRequestQueueCount> requestQueues;
    std::array<FentraPacketQueue, fentra::kAnswerQueueCount> answerQueues;
    std::array<std::unique_ptr<nuvo_base::CEvent>, fentra::kAnswerQueueCount> answerEvents;
    std::unique_ptr<nuvo_base::CEvent> transmitEvent, receiveEvent;
    FentraPacketQueue frameTransmitQueue, receiveQueue;

    std::atomic<uint8_t> reportValue1{0}, reportValue2{0};
    std::atomic<uint32_t> reportWord{0};

    // Transmit flow control from the adapter's answers and reports (under the credit lock, taken
    // after the USB lock by writers).
    std::unique_ptr<nuvo_base::CCriticalSection> creditLock;
    fentra::TransmitCredit credit;
    // Queue limits in frames: a send beyond the transmit limit fails, a frame received beyond the
    // receive limit is dropped and counted; the first of each run of drops is reported.
    std::atomic<uint32_t> transmitQueueLimit{kFentraDefaultTransmitQueueLimit};
    std::atomic<uint32_t> receiveQueueLimit{kFentraDefaultReceiveQueueLimit};
    std::atomic<uint32_t> receiveOverflows{0};
    bool receiveOverflowing = false;  // under the frame receive lock
    // Critical limit asked for with FENTRA_SetUSBBlockLimit; 0 keeps the bit-rate table's.
    std::atomic<uint32_t> blockLimit{0};

    // Pause: each service thread holds its cycle lock for one pass of its loop, so holding both
    // after a suspend means neither is inside a pass.
    std::atomic<bool> paused{false};
    std::unique_ptr<nuvo_base::CCriticalSection> receiveCycleLock, transmitCycleLock, pauseLock;
};
