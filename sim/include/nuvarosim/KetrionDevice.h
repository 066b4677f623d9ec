// Simulated KETRION device: the device side of the bootloader protocol on identifier 835 with a
// flash memory model and fault injection. Frames go in one at a time; the answers come out with
// the delay after which the device sends them, so any bus or pump can carry them.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ketrion/FlashRecord.h"
#include "ketrion/HexReader.h"
#include "ketrion/KetrionProtocol.h"
#include "nuvarolink/CANMsg.h"

namespace nuvarosim {

// Enough 16-bit units for a four-word record that starts at the last address of the window.
inline constexpr uint32_t kKetrionFlashUnits = (ketrion::kLastImageAddress + 16) / 2;
inline constexpr uint16_t kErasedUnit = 0xFFFF;

struct TimedFrame {
    std::chrono::microseconds Delay;  // after the frame that caused it
    CANMsg Frame;
};

// Fractions of read-back queries (0..1, tried in this order) answered wrongly.
struct KetrionFaults {
    double LostEcho = 0;       // no answer
    double WrongWord = 0;      // right address, a different word
    double HigherAddress = 0;  // the next word's address and contents
    double LowerAddress = 0;   // the previous word's address and contents
    double LateEcho = 0;       // the right echo, but after LateEchoDelay
    std::chrono::microseconds LateEchoDelay{std::chrono::milliseconds(150)};
    bool Silent = false;       // answers nothing at all
};

struct KetrionDeviceConfig {
    uint32_t FlashUnits = kKetrionFlashUnits;
    std::chrono::microseconds EchoDelay{std::chrono::microseconds(200)};
    uint32_t RequestWord = ketrion::kEnterBootloaderRequest;
    KetrionFaults Faults;
    uint32_t Seed = 835;  // fault draws are repeatable
};

enum class KetrionMode : uint8_t { kApplication, kBootloader };

struct KetrionStats {
    uint32_t Requests = 0;
    uint32_t Prepares = 0;
    uint32_t Writes = 0;
    uint32_t RejectedWrites = 0;  // address outside the flash
    uint32_t Queries = 0;
    uint32_t Echoes = 0;          // answers sent, wrong ones included
    uint32_t LostEchoes = 0;
    uint32_t WrongWords = 0;
    uint32_t HigherAddresses = 0;
    uint32_t LowerAddresses = 0;
    uint32_t LateEchoes = 0;
    uint32_t Reboots = 0;
    uint32_t Ignored = 0;         // other identifiers, unknown commands, commands outside the bootloader
};

class KetrionDevice {
public:
    explicit KetrionDevice(const KetrionDeviceConfig& config = {});

    // Handles one frame seen on the bus; appends the device's answers to `replies`.
    void Receive(const CANMsg& frame, std::vector<TimedFrame>& replies);

    void SetFaults(const KetrionFaults& faults) { config_.Faults = faults; }
    KetrionMode Mode() const { return mode_; }
    const KetrionStats& Stats() const { return stats_; }

    uint32_t FlashUnits() const { return static_cast<uint32_t>(flash_.size()); }
    uint16_t ReadUnit(uint32_t address) const;
    // The word at a device address: the unit there is the low half. Outside the flash: erased.
    uint32_t ReadWord(uint32_t address) const;
    // True if a write command stored into this unit since the last erase.
    bool WasWritten(uint32_t address) const;
    uint32_t WrittenUnitCount() const { return writtenCount_; }
    // "" when every byte of the image is where its HEX address puts it and nothing else was
    // written; otherwise the first difference, for a user to read.
    std::string CompareWithImage(const std::vector<ketrion::FlashRecord>& image) const;

private:
    void Erase();
    void Write(uint32_t address, uint32_t word);
    void Echo(uint32_t address, std::vector<TimedFrame>& replies);

    KetrionDeviceConfig config_;
    KetrionMode mode_ = KetrionMode::kApplication;
    std::vector<uint16_t> flash_;
    std::vector<bool> written_;
    uint32_t writtenCount_ = 0;
    KetrionStats stats_;
    std::mt19937 random_;
};

}  // namespace nuvarosim
