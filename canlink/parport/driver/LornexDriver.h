// Library-internal state and controller primitives of the LORNEX driver, shared by its SPI,
// set-up, message and service-thread files.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "nuvarolink/Lornex.h"
#include "parport/LornexPortLines.h"
#include "parport/Mcp251xRegisters.h"
#include "nuvo_base/Event.h"
#include "nuvo_base/Thread.h"
#include "nuvo_base/Timer.h"

namespace nuvarolink::lornex {

// The controller's map (instructions, registers, bits) under its own names.
using namespace nuvarolink::mcp251x;

inline constexpr uint8_t kMaxData = 8;

// Frames the queues hold at most (about a second of a fully loaded 1 Mbit/s bus): a send beyond
// the limit fails, a received frame beyond it is dropped and reported.
inline constexpr size_t kTransmitQueueLimit = 8192;
inline constexpr size_t kReceiveQueueLimit = 8192;

// No receive buffer freed since buffer 1 was last seen empty.
inline constexpr int kNoBufferFreed = -1;

// Everything lives as long as the library: a call before open or after close (the dispatch
// layer binds the family even when its open failed) finds its locks, queues and event intact.
struct Driver {
    // Serialises every transaction and every change of the port shadow; the service thread
    // holds it for a whole pass, so holding it also pauses the service thread between passes.
    std::recursive_mutex spi;
    // Guarded by spi.
    uint16_t port = 0;
    uint8_t shadow = 0;
    uint32_t variant = 0;
    uint8_t cnf[3] = {};          // CNF1, CNF2, CNF3 last computed
    uint8_t timing[6] = {};       // prescaler, jump width, prop, phase 1, phase 2, sampling
    bool cnfFromRegisters = false;  // code 0 reuses cnf as given to SetRegSpeed
    // The receive buffer the driver freed last, or kNoBufferFreed once a status showed buffer 1
    // empty: it tells which of two full buffers holds the older frame.
    int lastFreed = kNoBufferFreed;
    std::chrono::steady_clock::time_point freedAt;  // when the last freeing transaction began
    uint64_t orderUncertain = 0;  // times two full buffers could not be put in order
    uint64_t orderUncertainReported = 0;

    std::atomic<int32_t> speed{0};
    std::atomic<uint32_t> mode{0};
    std::atomic<bool> oneShot{false};
    std::atomic<bool> passive{false};
    std::atomic<bool> readTec{false};
    std::atomic<bool> readRec{false};
    std::atomic<bool> timeStamp{false};
    std::atomic<uint8_t> tec{0};
    std::atomic<uint8_t> rec{0};
    std::atomic<LogCallback> log{nullptr};
    std::atomic<LornexReceiveCallback> receive{nullptr};

    // Open and close; never taken by the threads.
    std::mutex openLock;
    bool open = false;
    std::atomic<bool> serviceRunning{false};
    std::atomic<bool> deliveryRunning{false};
    std::unique_ptr<nuvo_base::CTimer> serviceTimer;
    std::unique_ptr<nuvo_base::CTimer> deliveryTimer;
    std::unique_ptr<nuvo_base::CThread> serviceThread;
    std::unique_ptr<nuvo_base::CThread> deliveryThread;

    // Queues, each operation under queueLock (taken after spi, never before).
    std::mutex queueLock;
    std::deque<std::unique_ptr<MCPMsg>> rxQueue;
    std::deque<MCPMsg> txQueue;
    std::atomic<uint32_t> rxCount{0};
    std::atomic<uint32_t> txCount{0};
    // Guarded by queueLock: the auto-reset receive signal and its waiters, whom a close releases.
    std::condition_variable rxArrived;
    bool rxSignal = false;
    bool receiving = false;  // open: frames may still arrive
    uint64_t closes = 0;
    uint64_t rxDropped = 0;  // received frames dropped because the receive queue was full
    uint64_t rxDroppedReported = 0;  // guarded by spi

    nuvo_base::CTimer modeTimer{10};
};

Driver& D();

// Variant traits; numbers outside 0..3 act as 2.
bool PinsRequestTransmission();  // variants 0 and 1
bool BufferInstructions();       // variant 1
bool SingleWire();               // variant 3

void Log(int32_t code, const char* text);

// Sets the mode timer to delayMs and waits for it at most atMostMs.
void ModeWait(unsigned delayMs, unsigned atMostMs);

// SPI primitives; the caller holds the SPI lock.
void WritePort(uint8_t value);  // also stores the shadow
void HardwareReset();
uint8_t ReadRegister(uint8_t address);
void ReadRegisters(uint8_t address, uint8_t* out, std::size_t count);
void WriteRegister(uint8_t address, uint8_t value);
void WriteRegisterBlock(uint8_t address, const uint8_t* bytes, std::size_t count);
void ClearBits(uint8_t address, uint8_t mask);
uint8_t ReadStatus();
void ReadReceiveBuffer(int buffer, uint8_t* image);
void LoadTransmitBuffer(int buffer, const uint8_t* image, std::size_t count);
void RequestToSend(int buffer);

// Set-up and queues shared between the files.
enum class KeepReceived { kNo, kYes };
void FullSetup(int32_t speed, bool defaultFilters, KeepReceived keep);
void ClearQueues(KeepReceived keep);
// Reads a receive buffer into the receive queue (dropped and counted when the queue is full).
void ReceiveIntoQueue(int buffer);
// The count of frames dropped for a full receive queue starts again (the caller holds spi).
void ResetDropCount();
// Open: waiters may expect frames. Closed: every waiter is released with false.
void SetReceiving(bool on);
// Loads transmit buffers from the queue as far as order allows; returns the frames loaded.
int EmptyTransmitQueueIntoController(uint8_t status);
// Builds a register image (without time stamp) from the parts of a frame; a length above 8
// is sent as 8.
void BuildImage(MCPMsg& record, bool extended, uint32_t id11, uint32_t id18, bool rtr, uint8_t dlc,
                const uint8_t* data);

int ServiceThreadMain(nuvo_base::CThreadInfo* info);
int DeliveryThreadMain(nuvo_base::CThreadInfo* info);
// One pass; true when it moved a frame into or out of the controller.
bool ServicePass();

}  // namespace nuvarolink::lornex
