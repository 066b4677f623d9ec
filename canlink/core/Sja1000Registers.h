// SJA1000 register map in PeliCAN mode: the register numbers, bits and values that the FENTRA
// driver writes and the simulated adapter acts on, and the bit time the bus-timing registers
// give. Library-internal; every user of the controller reads the map from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvarolink::sja1000 {

// Register numbers.
inline constexpr uint8_t kRegMode = 0;
inline constexpr uint8_t kRegInterruptEnable = 4;
inline constexpr uint8_t kRegBusTiming0 = 6;  // BTR0: jump width, prescaler
inline constexpr uint8_t kRegBusTiming1 = 7;  // BTR1: sampling, time segments
inline constexpr uint8_t kRegOutputControl = 8;
inline constexpr uint8_t kRegAcceptanceCode0 = 16;  // 16..19
inline constexpr uint8_t kRegAcceptanceMask0 = 20;  // 20..23
inline constexpr uint8_t kRegClockDivider = 31;
inline constexpr size_t kRegisterCount = 128;
inline constexpr size_t kAcceptanceRegisters = 4;

// Mode register bits.
inline constexpr uint8_t kModeResetBit = 0x01;
inline constexpr uint8_t kModeListenOnlyBit = 0x02;
inline constexpr uint8_t kModeAcceptanceFilterBit = 0x08;  // kept across the driver's mode changes

// Mode values the driver writes: reset, operating and listen-only operating mode (bit 5 is set
// in all three).
inline constexpr uint8_t kModeReset = 0x21;
inline constexpr uint8_t kModeOperating = 0x20;
inline constexpr uint8_t kModeListenOnly = 0x22;

// Clock divider bit 7 selects PeliCAN mode; the driver writes PeliCAN with the comparator bypass.
inline constexpr uint8_t kClockDividerPeliCanBit = 0x80;
inline constexpr uint8_t kClockDividerPeliCan = 0xC0;

inline constexpr uint8_t kOutputControlNormal = 0xDA;
inline constexpr uint8_t kInterruptsReceiveTransmit = 0x03;

// Transmit and receive buffers: frame information, four identifier bytes and eight data bytes.
inline constexpr size_t kFrameImageSize = 13;

// Oscillators the adapters' bus-timing tables are made for.
inline constexpr uint32_t kOscillator16MHz = 16000000;
inline constexpr uint32_t kOscillator20MHz = 20000000;

// Bit time in ns of BTR0/BTR1 at the given oscillator frequency (0 for no oscillator). The time
// quantum is 2 * prescaler oscillator periods; a bit is the sync quantum plus both segments.
constexpr uint32_t BitTimeNs(uint8_t btr0, uint8_t btr1, uint32_t oscillatorHz) {
    if (oscillatorHz == 0) return 0;
    const uint64_t prescaler = (btr0 & 0x3Fu) + 1;
    const uint64_t quanta = 1 + ((btr1 & 0x0Fu) + 1) + (((btr1 >> 4) & 0x07u) + 1);
    return static_cast<uint32_t>(2'000'000'000ull * prescaler / oscillatorHz * quanta);
}

}  // namespace nuvarolink::sja1000
