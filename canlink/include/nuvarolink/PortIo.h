// The port access layer of the LORNEX driver: the six port operations the driver uses, as
// functions over a replaceable backend. The default backend drives a real parallel port (Linux
// ppdev; on Windows a port I/O library in the WinIo form, if one is installed); tests, benchmarks
// and the demo install the simulator backend with InstallBackend.
//
// Ports are addressed as on a PC: the data register at the base address, the status register
// at base + 1. Every operation moves one byte (size must be 1); values travel in the low byte
// of 32-bit words.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nuvarolink/Export.h"

namespace nuvaro::portio {

// One set-set-get step of Special_8xSetSetGetPortVal: two writes, then the serial-output line.
struct SetSetGet {
    uint32_t first;
    uint32_t second;
    uint32_t read;
};

// A source of port access. Calls arrive from one thread at a time (the driver serialises them
// under its SPI lock); Initialize comes before every other call, Shutdown after the last.
// Header-only (no key function), so a backend outside the library needs nothing but this header.
class PortIoBackend {
public:
    virtual ~PortIoBackend() = default;
    // Makes the port whose data register is at `base` usable; false when it is missing, not
    // accessible or in use by another driver.
    virtual bool Initialize(uint16_t base) = 0;
    virtual void Shutdown() = 0;
    virtual void Write(uint16_t port, uint8_t value) = 0;
    virtual uint8_t Read(uint16_t port) = 0;
    // Writes the values in order, with no pause between them.
    virtual void WriteBlock(uint16_t port, const uint32_t* values, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) Write(port, static_cast<uint8_t>(values[i]));
    }
    // For each step: write first, write second, then read the status register (base + 1)
    // into read.
    virtual void SetSetGet8(uint16_t port, SetSetGet (&steps)[8]) {
        for (auto& s : steps) {
            Write(port, static_cast<uint8_t>(s.first));
            Write(port, static_cast<uint8_t>(s.second));
            s.read = Read(static_cast<uint16_t>(port + 1));
        }
    }
};

// Replaces the process-wide backend used by the next InitializeWinIo (a port already in use
// keeps its backend until ShutdownWinIo). Null restores the system's backend. Returns the previous.
NUVARO_API std::shared_ptr<PortIoBackend> InstallBackend(std::shared_ptr<PortIoBackend> backend);

// The operations, named as the driver knows them. InitializeWinIo takes the base address,
// which the ppdev backend needs to pick its device.
NUVARO_API bool InitializeWinIo(uint16_t base);
NUVARO_API void ShutdownWinIo();
NUVARO_API bool SetPortVal(uint16_t port, uint32_t value, uint8_t size);
NUVARO_API bool GetPortVal(uint16_t port, uint32_t* value, uint8_t size);
NUVARO_API bool SetPortBlockVal(uint16_t port, const uint32_t* values, uint8_t size, uint32_t count);
NUVARO_API bool Special_8xSetSetGetPortVal(uint16_t port, SetSetGet (*steps)[8], uint8_t size);

}  // namespace nuvaro::portio
