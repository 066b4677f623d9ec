// Library-internal parts of the GALDIR driver: the frame queues, the per-record gate through
// which the watchdog and the caller's boot-mode and close calls take turns, and the procedures
// and thread functions the exported functions share.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "ethernet/GaldirFrameQueue.h"
#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Galdir.h"
#include "nuvo_base/Event.h"
#include "nuvo_base/Thread.h"

// The watchdog runs one cycle at a time through this gate; a caller's procedure (boot mode,
// close) takes its turn the same way. A pause stops the watchdog before its next cycle, and
// Pause followed by EnterProcedure returns only once a running cycle has ended. The paused state
// is a flag, so repeated or unbalanced pauses and resumes leave it as the last call said.
class GaldirGate {
public:
    // Watchdog: waits until neither paused nor busy; false once a stop is requested.
    bool EnterCycle();
    // Caller: waits until no cycle or other procedure runs.
    void EnterProcedure();
    void Leave();
    void SetPaused(bool paused);
    void RequestStop();
    void Rearm();  // for a new open: not stopping, not paused
    bool Stopping();
    // Sleeps ms unless a stop is requested meanwhile; false if it was.
    bool SleepUnlessStopping(unsigned ms);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
    bool busy_ = false;
    bool stopping_ = false;
};

struct GaldirDriverState {
    std::mutex openMutex;  // Open, Close, Prepare, Destroy and boot mode on this record
    bool open = false;     // guarded by openMutex
    GaldirGate gate;
    // Set when a frame is queued for sending (and to hurry a stop): the idle send thread waits
    // on it instead of polling, so a frame leaves as soon as it is handed over.
    nuvo_base::CEvent transmitWake;
    // A receive overflow in progress and the frames it has cost; receive thread only.
    bool receiveOverflowing = false;
    uint32_t receiveOverflowLost = 0;
};

namespace nuvaro::galdir {

GaldirAdapter* ActualAdapter();

// Reports text with code 0 through the record's log callback, if one is set.
void Report(GaldirAdapter& a, const char* text);

// Writes one whole packet to the record's connection under the transmit lock; false without a
// connection or when the write fails.
bool SendPacket(GaldirAdapter& a, const uint8_t* bytes, size_t length);

// The connection procedures; callers hold the record's gate.
void ConnectionProcedure(GaldirAdapter& a);
void DisconnectProcedure(GaldirAdapter& a);
// Boot-mode reconnection after the disconnect: a connection without the set-up packets.
void BootConnection(GaldirAdapter& a);

// The thread functions, each given the record as its data.
int WatchdogThreadMain(nuvo_base::CThreadInfo* info);
int SendThreadMain(nuvo_base::CThreadInfo* info);
int ReceiveThreadMain(nuvo_base::CThreadInfo* info);

// Drops queued frames older than the record's transmit age limit and reports them; takes the
// transmit lock.
void DropExpiredTransmitFrames(GaldirAdapter& a);

// Hands a complete packet from the adapter to the record: queues its frames in the order sent,
// acknowledges and stores status reports, stores settings reports.
void DispatchPacket(GaldirAdapter& a, std::span<const uint8_t> packet);

bool BootModeOn();
void SetBootMode(bool on);

}  // namespace nuvaro::galdir
