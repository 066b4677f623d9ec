// Library-internal state and controller primitives of the LORNEX driver, shared by its SPI,
// set-up, message and service-thread files.
#pragma once

#include <atomic>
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
    nuvo_base::CEvent rxEvent{false, false};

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
void ReceiveIntoQueue(int buffer);
void EmptyTransmitQueueIntoController(uint8_t status);
// Builds a register image (without time stamp) from the parts of a frame; a length above 8
// is sent as 8.
void BuildImage(MCPMsg& record, bool extended, uint32_t id11, uint32_t id18, bool rtr, uint8_t dlc,
                const uint8_t* data);

int ServiceThreadMain(nuvo_base::CThreadInfo* info);
int DeliveryThreadMain(nuvo_base::CThreadInfo* info);
void ServicePass();

}  // namespace nuvarolink::lornex
