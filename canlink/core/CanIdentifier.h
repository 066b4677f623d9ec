// The CAN identifier widths and the 11/18-bit split of a 29-bit identifier that CANMsg, the
// drivers, the simulators and the tools share. Library-internal.
#pragma once

#include <cstdint>

namespace nuvarolink {

inline constexpr unsigned kId18Bits = 18;          // the low part; the 11 base bits sit above it
inline constexpr uint32_t kId11Mask = 0x7FF;       // a standard identifier, or the base part
inline constexpr uint32_t kId18Mask = 0x3FFFF;     // the extension part
inline constexpr uint32_t kId29Mask = 0x1FFFFFFF;  // a whole extended identifier

// The whole identifier from its parts. Not masked: an oversized id18 carries into the base part,
// as the record helpers have always done.
constexpr uint32_t JoinId29(uint32_t id11, uint32_t id18) { return (id11 << kId18Bits) + id18; }
// The parts of a 29-bit identifier.
constexpr uint32_t Id11Of(uint32_t id29) { return (id29 >> kId18Bits) & kId11Mask; }
constexpr uint32_t Id18Of(uint32_t id29) { return id29 & kId18Mask; }

}  // namespace nuvarolink
