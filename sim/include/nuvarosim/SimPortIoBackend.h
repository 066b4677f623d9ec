// The port layer's simulator backend: a PC parallel port with, optionally, a simulated LORNEX
// adapter (an MCP2510/MCP2515 model) on it. Without an adapter the serial-output line floats
// and reads as 1. The backend can refuse the port, and it records the data-register writes for
// tests that check line sequences. Install it with ScopedPortIoBackend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "nuvarolink/PortIo.h"
#include "nuvarosim/SimMcp251x.h"

namespace nuvarosim {

class SimPortIoBackend : public nuvaro::portio::PortIoBackend {
public:
    SimPortIoBackend() = default;

    // The adapter on the port (null: none).
    void Connect(std::shared_ptr<SimMcp251x> chip);
    // Initialize fails while the port is unavailable (no access, or held by another driver).
    void SetAvailable(bool available);
    // Records every data-register write from now on (the earlier record is dropped).
    void StartRecording();
    std::vector<uint8_t> Recorded() const;
    // Values returned for status-register reads while recording: replaces the adapter's line.
    // Empty: the adapter (or the floating line) answers.
    void ScriptStatusReads(std::vector<uint8_t> values);

    // Runs after every single port access (each line write and each read), with the number of
    // accesses since the hook was set, counting from 1. Port accesses take time on a real port,
    // so a test can let frames arrive, or a manual-clock bus advance, at exact points of the
    // driver's SPI sequence. The hook runs on the accessing thread and must not use this backend.
    using AccessHook = std::function<void(uint64_t access)>;
    void SetAccessHook(AccessHook hook);

    struct Counters {
        uint64_t calls = 0;       // entries into the port layer (a block or a set-set-get group is one)
        uint64_t lineWrites = 0;  // data-register values written
        uint64_t reads = 0;
    };
    Counters GetCounters() const;
    bool InUse() const;
    uint16_t Base() const;

    bool Initialize(uint16_t base) override;
    void Shutdown() override;
    void Write(uint16_t port, uint8_t value) override;
    uint8_t Read(uint16_t port) override;
    void WriteBlock(uint16_t port, const uint32_t* values, uint32_t count) override;
    void SetSetGet8(uint16_t port, nuvaro::portio::SetSetGet (&steps)[8]) override;

private:
    void WriteLocked(uint16_t port, uint8_t value);
    uint8_t ReadLocked(uint16_t port);
    void AccessedLocked();

    mutable std::mutex mutex_;
    std::shared_ptr<SimMcp251x> chip_;
    bool available_ = true;
    bool inUse_ = false;
    uint16_t base_ = 0;
    uint8_t data_ = 0;
    bool recording_ = false;
    std::vector<uint8_t> recorded_;
    std::vector<uint8_t> script_;
    size_t scriptPos_ = 0;
    Counters counters_;
    AccessHook hook_;
    uint64_t hookAccesses_ = 0;
};

// Installs a backend for the life of the object and restores the previous one.
class ScopedPortIoBackend {
public:
    explicit ScopedPortIoBackend(std::shared_ptr<nuvaro::portio::PortIoBackend> backend)
        : previous_(nuvaro::portio::InstallBackend(std::move(backend))) {}
    ~ScopedPortIoBackend() { nuvaro::portio::InstallBackend(std::move(previous_)); }
    ScopedPortIoBackend(const ScopedPortIoBackend&) = delete;
    ScopedPortIoBackend& operator=(const ScopedPortIoBackend&) = delete;

private:
    std::shared_ptr<nuvaro::portio::PortIoBackend> previous_;
};

}  // namespace nuvarosim
