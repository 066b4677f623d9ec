// Converters from a CANMsg to the five header register bytes (identifier and control) of a
// transmit or receive buffer of four CAN controller families. Only the header is produced; data
// bytes are not touched, and nothing beyond out[4] is written.
#pragma once

#include <stdint.h>

#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Export.h"

// Microchip MCP2510/MCP2515: SIDH, SIDL, EID8, EID0, DLC.
NUVARO_EXTERN_C void CANMsg2MCP251x_TX(CANMsg msg, uint8_t* out);
NUVARO_EXTERN_C void CANMsg2MCP251x_RX(CANMsg msg, uint8_t* out);

// SJA1000 in PeliCAN mode: frame information, then identifier bytes 1..4.
NUVARO_EXTERN_C void CANMsg2SJA1000_TX(CANMsg msg, uint8_t* out);
NUVARO_EXTERN_C void CANMsg2SJA1000_RX(CANMsg msg, uint8_t* out);

// Intel 82527 and the register-compatible CC770/CC750: arbitration registers 0..3, then the
// message configuration register. Each CC7x0 name behaves exactly as its 82527 twin.
NUVARO_EXTERN_C void CANMsg2I82527_TX(CANMsg msg, uint8_t* out);
NUVARO_EXTERN_C void CANMsg2I82527_RX(CANMsg msg, uint8_t* out);
NUVARO_EXTERN_C void CANMsg2CC7x0_TX(CANMsg msg, uint8_t* out);
NUVARO_EXTERN_C void CANMsg2CC7x0_RX(CANMsg msg, uint8_t* out);
