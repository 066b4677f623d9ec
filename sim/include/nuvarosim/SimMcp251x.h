// Simulated MCP2510/MCP2515 CAN controller as the LORNEX adapter wires it to a parallel port.
// It sees only the port's output lines (reset, chip select, serial clock and data, the two
// transmit-request pins) and drives the serial-output line: SPI is decoded bit by bit. Behind it
// lie the register file, the operation modes, acceptance masks and filters, two receive buffers
// with roll-over, three transmit buffers, error counters and flags. In normal and listen-only
// mode it takes part in a VirtualCanBus at the bit time its CNF registers give (20 MHz clock);
// in loop-back mode it receives its own frames and stays off the bus. It can be told to
// misbehave: a mode that is never reached, receive overflows, bus-off.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "nuvarosim/VirtualCanBus.h"

namespace nuvarosim {

inline constexpr uint32_t kMcpClockHz = 20000000;

// Bit time of CNF1..CNF3 at the 20 MHz clock, in ns.
uint32_t McpBitTimeNs(uint8_t cnf1, uint8_t cnf2, uint8_t cnf3);

struct SimMcp251xConfig {
    // The MCP2515 buffer instructions (LOAD TX BUFFER, READ RX BUFFER); an MCP2510 ignores them.
    bool bufferInstructions = true;
};

class SimMcp251x : public CanBusNode {
public:
    explicit SimMcp251x(SimMcp251xConfig config = {});
    ~SimMcp251x() override;
    SimMcp251x(const SimMcp251x&) = delete;
    SimMcp251x& operator=(const SimMcp251x&) = delete;

    // Connects the controller to a bus (at most one); it stays silent until a mode puts it on.
    void AttachTo(VirtualCanBus& bus);
    void DetachFromBus();

    // A new level of all output lines.
    void WriteLines(uint8_t lines);
    // The serial-output line as the host samples it.
    bool SerialOut() const;

    // CanBusNode
    void OnFrame(const CANMsg& frame, SimTime at) override;
    void OnTransmitted(const CANMsg& frame, bool acknowledged, SimTime at) override;
    void OnBusError(SimTime at) override;

    // Faults.
    void SetModeNeverReached(bool on);   // CANSTAT keeps its mode whatever CANCTRL asks
    void InjectReceiveOverflow(int buffer);
    void InjectBusOff();
    void SetErrorCounters(uint8_t tec, uint8_t rec);

    // Observation.
    struct Stats {
        uint64_t lineWrites = 0;
        uint64_t transactions = 0;     // chip-select frames
        uint64_t framesTransmitted = 0;
        uint64_t framesReceived = 0;   // stored in a receive buffer
        uint64_t framesRejected = 0;   // no filter matched
        uint64_t overflows = 0;
        uint64_t resets = 0;           // by the reset line or the RESET instruction
    };
    Stats GetStats() const;
    uint8_t Register(uint8_t address) const;
    uint8_t OperationMode() const;     // CANSTAT bits 7..5
    uint32_t BitTimeNs() const;        // 0 while off the bus
    uint8_t Lines() const;             // last line levels written

private:
    enum class Phase { kInstruction, kAddress, kWrite, kRead, kMask, kData, kStatus, kIgnore };

    void ResetLocked();
    void ByteLocked(uint8_t byte);
    void EndTransactionLocked();
    uint8_t ReadLocked(uint8_t address) const;
    void WriteLocked(uint8_t address, uint8_t value);
    uint8_t StatusLocked() const;
    uint8_t EflgLocked() const;
    void ApplyModeLocked();
    void UpdateBusLocked();
    void RequestLocked(int buffer);
    void AbortLocked(int buffer);
    void TryTransmitLocked();
    CANMsg TxFrameLocked(int buffer) const;
    void CompleteLocked(int buffer);
    void AcceptLocked(const CANMsg& frame);
    bool MatchesLocked(const CANMsg& frame, uint8_t maskAddress, uint8_t filterAddress) const;
    void StoreLocked(int buffer, const CANMsg& frame);
    void EnterBusOffLocked();
    void LoadOutputLocked(uint8_t byte);

    const SimMcp251xConfig config_;
    mutable std::mutex mutex_;
    VirtualCanBus* bus_ = nullptr;
    VirtualCanBus::NodeId node_ = 0;

    std::array<uint8_t, 128> regs_{};
    uint8_t lines_ = 0;
    bool inReset_ = true;
    bool so_ = true;

    // SPI decoding.
    bool selected_ = false;
    int bitCount_ = 0;
    uint8_t shiftIn_ = 0;
    uint8_t outByte_ = 0;
    int outBitsLeft_ = 0;
    Phase phase_ = Phase::kIgnore;
    uint8_t instruction_ = 0;
    uint8_t address_ = 0;
    uint8_t mask_ = 0;
    int clearOnDeselect_ = -1;  // receive buffer whose flag READ RX BUFFER clears

    // CAN side.
    uint8_t opMode_ = 4;
    bool modeNeverReached_ = false;
    int tec_ = 0;
    int rec_ = 0;
    bool busOff_ = false;
    int onBus_ = -1;  // transmit buffer handed to the bus
    CANMsg onBusFrame_{};
    uint32_t bitTimeNs_ = 0;
    Stats stats_;
};

}  // namespace nuvarosim
