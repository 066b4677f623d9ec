// Simulated GALDIR Ethernet adapter: a TCP server on 127.0.0.1 that speaks the adapter side of
// the GALDIR protocol in front of a VirtualCanBus node. It takes the host's set-up exchange,
// joins the bus at the bit rate the host selects, sends periodic status reports with rising
// packet numbers and checks their acknowledgements, carries frames both ways (bus order kept,
// up to 30 per packet), answers settings requests, and can be told to misbehave.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nuvarolink/GaldirPacket.h"
#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {

struct SimGaldirConfig {
    std::chrono::milliseconds statusPeriod{1000};
    uint16_t port = 0;  // 0: a free port chosen by the system
};

class SimGaldirAdapter : public CanBusNode {
public:
    // Hand-made bad packets, sent on the current connection. A sound host drops each without
    // losing the packets that follow and without taking any of its bytes for a packet.
    enum class Fault {
        kWrongSync,               // a header-only packet whose sync word is off by one
        kZeroLength,              // a header with length 0
        kShortLength,             // a header with length 3
        kOverlongLength,          // a whole packet of 3000 bytes, frames packets inside
        kInconsistentFrameCount,  // a 23-byte frames packet announcing 200 frames
        kShortStatusReport,       // a 12-byte status report with the next packet number
        kShortSettingsReport,     // a 20-byte settings report
    };

    struct Stats {
        uint32_t connections = 0;     // accepted
        uint32_t firstContacts = 0;   // 0x01
        uint32_t disconnects = 0;     // 0x10
        uint32_t setupSteps = 0;      // 0xFD and 0xFE
        int32_t bitRateIndex = -1;    // last 0xFF
        uint32_t interfaceResets = 0;
        uint32_t bootModeRequests = 0;
        uint32_t settingsRequests = 0;  // 0xFC of 8 bytes
        uint32_t eepromRequests = 0;
        uint32_t settingsWrites = 0;    // 0xFC of 28 bytes
        uint32_t statusReports = 0;
        uint32_t acknowledged = 0;      // acknowledgements of a report sent and not yet acknowledged
        uint32_t wrongAcknowledgements = 0;
        uint32_t hostInconsistent = 0;  // bad headers or frame counts from the host
        uint64_t framesFromHost = 0;    // put on the bus
        uint64_t framesToHost = 0;
        uint64_t packetsToHost = 0;     // frames packets
    };

    explicit SimGaldirAdapter(VirtualCanBus& bus, SimGaldirConfig config = {});
    ~SimGaldirAdapter() override;
    SimGaldirAdapter(const SimGaldirAdapter&) = delete;
    SimGaldirAdapter& operator=(const SimGaldirAdapter&) = delete;

    uint16_t Port() const { return port_; }
    // False when the port could not be taken (in use, or no permission).
    bool Listening() const;
    static constexpr std::array<uint8_t, 4> kAddress{127, 0, 0, 1};

    Stats GetStats() const;
    // Waits until done(stats) holds; false on time-out.
    bool WaitUntil(const std::function<bool(const Stats&)>& done, std::chrono::milliseconds timeout) const;
    // The commands of every connection so far, in order of arrival.
    std::vector<std::vector<uint8_t>> CommandsPerConnection() const;
    nuvaro::galdir::Settings CurrentSettings() const;
    bool InBootMode() const;

    // Faults and controls.
    void SetSilent(bool silent);  // no status reports and no frames to the host
    void SetStatusBlock(const nuvaro::galdir::StatusBlock& status);
    void SetSettings(const nuvaro::galdir::Settings& settings);
    void Inject(Fault fault);
    void InjectRaw(std::vector<uint8_t> bytes);
    void SendStatusReportNow();
    void ResetConnection();              // closes every open connection from the adapter's side
    void SetRefusing(bool refusing);     // stops listening (connections are refused) or listens again
    void SetReadDelay(std::chrono::milliseconds delay);  // pause before each read of at most 64 bytes
    // Network delay: a packet from the host is acted on, and bytes to the host are written, only
    // this long after they were read or produced; both directions keep their order. Default 0.
    void SetLinkLatency(std::chrono::microseconds latency);

    // CanBusNode
    void OnFrame(const CANMsg& frame, SimTime at) override;

private:
    struct Connection;
    using Clock = std::chrono::steady_clock;
    // Bytes on their way through the simulated network, for one connection.
    struct InFlight {
        Clock::time_point due;
        std::shared_ptr<Connection> connection;
        std::vector<uint8_t> bytes;
    };

    void ServeLoop();
    void SendLoop();
    void OpenListener();
    void HandlePacket(Connection& c, std::span<const uint8_t> packet);
    void SendToHost(const uint8_t* bytes, size_t length);  // on the current connection
    // Writes to c now, or after the link latency; false only when a write now fails.
    bool DeliverLocked(const std::shared_ptr<Connection>& c, const uint8_t* bytes, size_t length);
    void FlushOutboxLocked();
    void HandleDueInbox();
    Clock::time_point DueLocked(const std::deque<InFlight>& line) const;
    void SendStatusLocked(size_t length);
    void CloseAllLocked();

    VirtualCanBus& bus_;
    const SimGaldirConfig config_;
    VirtualCanBus::NodeId node_ = 0;
    uint16_t port_ = 0;

    mutable std::mutex mutex_;  // everything below; also held for every write to a connection
    mutable std::condition_variable changed_;
    std::intptr_t listener_ = -1;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::shared_ptr<Connection> current_;  // the connection reports and frames go to
    std::deque<CANMsg> toHost_;
    std::condition_variable framesQueued_;  // wakes the send loop for frames from the bus
    bool framesArrived_ = false;
    std::vector<std::vector<uint8_t>> commands_;
    std::deque<std::vector<uint8_t>> injections_;
    Stats stats_;
    nuvaro::galdir::StatusBlock status_;
    nuvaro::galdir::Settings settings_;
    uint8_t statusNumber_ = 0;
    std::deque<uint8_t> unacknowledged_;  // report numbers, oldest first
    bool silent_ = false;
    bool bootMode_ = false;
    bool refusing_ = false;
    bool resetRequested_ = false;
    bool statusRequested_ = false;
    bool shortStatusRequested_ = false;
    std::chrono::milliseconds readDelay_{0};
    std::chrono::microseconds latency_{0};
    std::deque<InFlight> outbox_;  // to the host, in order
    std::deque<InFlight> inbox_;   // complete packets from the host, in order
    std::atomic<bool> stop_{false};
    std::thread serveThread_;
    std::thread sendThread_;
};

}  // namespace nuvarosim
