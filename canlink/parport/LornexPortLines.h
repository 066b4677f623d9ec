// How the LORNEX adapter wires the MCP2510 to the parallel port: the data-register bits that
// drive the controller's pins and the status-register bit that reads its serial output. The
// driver writes these lines and the simulated port decodes them. Library-internal.
#pragma once

#include <cstdint>

namespace nuvarolink::lornex {

// Data-register lines.
inline constexpr uint8_t kLineReset = 0x01;  // 0 holds the controller in reset
inline constexpr uint8_t kLineCs = 0x02;     // 0 selects the controller
inline constexpr uint8_t kLineSi = 0x04;
inline constexpr uint8_t kLineSck = 0x08;
inline constexpr uint8_t kLineTx0Rts = 0x10;  // variant 3: transceiver enable
inline constexpr uint8_t kLineTx1Rts = 0x20;
// Status-register line.
inline constexpr uint8_t kLineSo = 0x40;

}  // namespace nuvarolink::lornex
