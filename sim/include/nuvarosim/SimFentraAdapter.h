// Simulated FENTRA USB-to-CAN adapter: the device side of the USB link protocol in front of an
// SJA1000 PeliCAN register file. Its mode and bus-timing registers decide whether and at which
// bit rate it takes part on a VirtualCanBus. It answers every request type, sends received bus
// frames with a 16-bit time stamp in milliseconds (wrapping at 4000 with an overflow report),
// refuses frames when its transmit buffer is full, reports the critical and ready transitions of
// that buffer, runs HWSync slots, and can be told to misbehave. A USB latency delays both
// directions of the link, and the bytes from the host can be held back and released by the test.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nuvarosim/SimFtdiDevice.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {

struct SimFentraConfig {
    std::string serial = "FT000001";
    std::string description = "USB <-> Serial";
    std::string firmware = "FENTRA V212 ";  // 12 characters: major at 8, minor from 9
    // Frames held for the bus before kind-0 refusals. The model assumes a small firmware FIFO in
    // front of the controller's single transmit buffer: the adapter must be able to hold the
    // largest critical limit it can be given (18) to report "critical" at all, and little more,
    // so 20 by default. Frames of one USB write are taken in order; one that finds the buffer full
    // is refused, and a later one of the same write is taken if the bus freed a place meanwhile
    // (as a firmware that serves its FIFO from the transmit interrupt would). Larger sizes
    // (32, 256) stand for adapters with more memory.
    size_t transmitBufferFrames = 20;
    bool stampFrames = true;                // 0x3F with time stamp, else 0x41
    // Time the USB takes in each direction, on the wall clock: bytes the host writes reach the
    // adapter, and bytes the adapter sends become readable by the host, only this long after.
    // Each direction stays one ordered stream. 0: at once, in the caller's thread.
    std::chrono::microseconds usbLatency{0};
};

inline constexpr size_t kHwSyncSlots = 16;

// Bit time of BTR0/BTR1 at the adapter's 16 MHz oscillator, in ns.
uint32_t SjaBitTimeNs(uint8_t btr0, uint8_t btr1);

class SimFentraAdapter : public SimFtdiDevice, public CanBusNode {
public:
    explicit SimFentraAdapter(SimFentraConfig config = {});
    ~SimFentraAdapter() override;

    // Connects the controller to a bus (at most one). The bus must outlive the attachment.
    void AttachTo(VirtualCanBus& bus);
    void DetachFromBus();

    // SimFtdiDevice
    std::string Serial() const override { return config_.serial; }
    std::string Description() const override { return config_.description; }
    void HostWrite(std::span<const uint8_t> bytes) override;
    size_t HostRead(uint8_t* out, size_t max) override;
    size_t HostPending() const override;
    void PurgeToHost() override;
    void PurgeFromHost() override;
    void SetHostNotify(std::function<void()> notify) override;
    void PowerUp() override;

    // CanBusNode
    void OnFrame(const CANMsg& frame, SimTime at) override;
    void OnTransmitted(const CANMsg& frame, bool acknowledged, SimTime at) override;
    void OnBusError(SimTime at) override;

    // Faults and controls.
    void InjectToHost(std::span<const uint8_t> bytes);  // garbage or hand-made packets
    void InjectBusOff(uint8_t arbitrationLost, uint8_t errorCode, uint8_t rec, uint8_t tec, uint8_t status);
    void InjectErrorStatus(uint8_t arbitrationLost, uint8_t errorCode, uint8_t rec, uint8_t tec,
                           uint8_t status);
    // Adapter reports (type 0x20): the two 8-bit values, or the 16-bit value.
    void InjectAdapterReport(uint8_t value1, uint8_t value2);
    void InjectAdapterReportWord(uint16_t value);
    void SetErrorCounters(uint8_t tec, uint8_t rec);
    // While held, bytes from the host wait before the adapter (a USB transfer that stalls);
    // releasing hands over the first `framePackets` frame packets and everything written before
    // them, or everything when the hold ends.
    void HoldHostBytes(bool hold);
    void ReleaseHostFrames(size_t framePackets);
    size_t HeldFramePackets() const;
    void SetRst(uint8_t rst);

    // Observation.
    struct Stats {
        uint32_t hostPackets = 0;      // well-formed packets from the host
        uint32_t hostGarbage = 0;      // bytes skipped looking for a sync byte
        uint32_t framesAccepted = 0;   // frames taken into the transmit buffer
        uint32_t framesRefused = 0;    // kind-0 reports
        uint32_t framesToHost = 0;
        uint32_t malformedFrames = 0;  // frame packets whose n does not fit their DLC
    };
    Stats GetStats() const;
    uint8_t Register(uint8_t reg) const;
    uint8_t LinkMode() const;
    uint32_t BitTimeNs() const;  // 0 while off the bus (reset mode or no bus)
    uint8_t CriticalLimit() const;
    uint8_t ReadyLimit() const;
    size_t TransmitBufferFill() const;
    std::pair<uint16_t, uint16_t> LastInstruction() const;

private:
    struct HwSync {
        std::vector<uint8_t> body;  // frame information, identifier, data as on the link
        uint16_t period = 0;
        bool loaded = false;
        bool enabled = false;
        uint64_t generation = 0;    // invalidates timers of an earlier enable
    };

    using WallClock = std::chrono::steady_clock;
    struct InFlight {
        WallClock::time_point due;
        std::vector<uint8_t> bytes;
    };

    void TakeHostBytesLocked(std::span<const uint8_t> bytes);
    void DeliverDueLocked(WallClock::time_point now);
    void LatencyLoop();
    void HandlePacketLocked(const uint8_t* packet);
    void ReplyLocked(uint8_t type, std::initializer_list<uint8_t> data);
    void SendLocked(const uint8_t* packet, size_t length);
    void WriteRegisterLocked(uint8_t reg, uint8_t value);
    void ApplyBusStateLocked();
    void QueueFrameLocked(const uint8_t* body, size_t n);
    void UpdateBufferStateLocked();
    void TransmitHwSyncLocked(size_t slot);
    void ScheduleHwSyncLocked(size_t slot, SimTime at);
    void ReportCounterLocked(uint8_t type, uint8_t value, bool enabled);
    void ResetLocked();
    void Notify();

    const SimFentraConfig config_;
    mutable std::mutex mutex_;
    std::mutex notifyMutex_;  // held while the host is notified, so a cleared notify never runs
    std::function<void()> notify_;
    bool pendingNotify_ = false;

    VirtualCanBus* bus_ = nullptr;
    VirtualCanBus::NodeId node_ = 0;

    // With a USB latency: bytes on their way in each direction, and the thread that hands them
    // over when they are due.
    std::deque<InFlight> fromHostInFlight_, toHostInFlight_;
    bool holdFromHost_ = false;
    std::vector<uint8_t> heldFromHost_;
    std::condition_variable latencyWake_;
    bool stopLatency_ = false;
    std::thread latencyThread_;

    std::deque<uint8_t> toHost_;
    std::vector<uint8_t> fromHost_;
    std::array<uint8_t, 128> regs_{};  // the controller's register file
    uint8_t linkMode_ = 0;
    uint8_t criticalLimit_ = 0, readyLimit_ = 0;
    bool critical_ = false;
    bool reportTec_ = false, reportRec_ = false;
    uint8_t tec_ = 0, rec_ = 0, rst_ = 0;
    uint32_t bitTimeNs_ = 0;
    SimTime stampEpoch_{0};
    uint64_t overflowsSent_ = 0;
    std::array<HwSync, kHwSyncSlots> hwSync_{};
    std::pair<uint16_t, uint16_t> instruction_{};
    Stats stats_;
};

}  // namespace nuvarosim
