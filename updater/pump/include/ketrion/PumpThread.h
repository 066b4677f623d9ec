// The pump: one worker thread that drains the adapter's receive queue into the bootloader
// engine, sends the frame the engine produces next, keeps the pause the engine asks for, and
// repeats the last frame when the engine's echo timer has run out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "ketrion/UpdateEngine.h"
#include "ketrion/AdapterLink.h"

namespace ketrion {

struct PumpCounters {
    uint64_t framesSent = 0;      // including repetitions
    uint64_t framesResent = 0;
    uint64_t framesReceived = 0;
    uint64_t readBackAnswers = 0; // received frames that answer a read-back query, matching or not
    bool rebootSent = false;      // the reboot command went out since Start
};

// True for the bootloader's reboot command (identifier 835, byte 0 = 0x84).
bool IsRebootCommand(const CANMsg& msg);
// True for a device's answer to a read-back query (identifier 835, byte 0 = 0x82).
bool IsReadBackAnswer(const CANMsg& msg);

class PumpThread {
public:
    PumpThread(UpdateEngine& engine, AdapterLink& link);
    ~PumpThread();
    PumpThread(const PumpThread&) = delete;
    PumpThread& operator=(const PumpThread&) = delete;

    // Starts the loop. Refused (false) while another pump still runs on the same link: two pumps
    // on one adapter would interleave their frames. Pumps on different links run side by side.
    // A pause that an earlier Stop cut short is kept to its end before the first frame (the
    // device may still be erasing).
    bool Start();
    // Asks the loop to end and waits for it. The engine's pauses (8 s after the preparation
    // command) are cut short, so this returns within a pass of the loop.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

    PumpCounters Counters() const;
    // True while the loop keeps a pause the engine asked for.
    bool InPause() const { return m_inPause.load(std::memory_order_relaxed); }
    // End of the latest pause longer than the echo time-out (the preparation pause): time spent
    // there is a wait the protocol asks for, not silence of the device.
    std::chrono::steady_clock::time_point LongPauseUntil() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_longPauseUntil.load(std::memory_order_relaxed)));
    }
    // Number of pump loops alive in the process right now, over all links.
    static int LiveCount();

private:
    void Run();
    void Pause(std::chrono::steady_clock::time_point from, std::chrono::milliseconds length);

    UpdateEngine& m_engine;
    AdapterLink& m_link;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    std::atomic<bool> m_inPause{false};
    std::atomic<std::chrono::steady_clock::rep> m_longPauseUntil{0};
    std::chrono::steady_clock::time_point m_pauseDeadline{};  // of the latest pause; guarded by m_mutex
    PumpCounters m_counters;  // guarded by m_mutex
};

}  // namespace ketrion
