// The CAN message record that every adapter family, the dispatch layer and the update tool share.
// Its field order and widths are part of the library's binary interface.
#pragma once

#include <stdint.h>

#include "nuvarolink/Export.h"

typedef struct CANMsg {
    uint16_t Id11;        // standard: 11-bit id; extended: id bits 28..18
    uint32_t Id18;        // extended: id bits 17..0; standard: 0
    uint32_t Id29;        // whole identifier
    uint8_t DLC;          // 0..8; send paths clamp larger values to 8
    uint8_t RTR;          // non-zero: remote frame
    uint8_t Extended;     // non-zero: 29-bit identifier
    uint8_t Data[8];
    uint16_t Hour;        // local reception time
    uint16_t Minute;
    uint16_t Second;
    uint16_t Millisecond;
    uint32_t TimeStamp;   // adapter ticks, 0 where the adapter gives none
    uint32_t Reserved;    // never touched by the library; travels with whole-record copies
} CANMsg;

// Identifier helpers. They keep Id29 and the Id11/Id18 pair of a record in step; the extended
// flag picks the split (extended: Id29 = Id11 << 18 + Id18, standard: Id29 = Id11).
NUVARO_EXTERN_C void CANMsgUpdateFrom11_18(CANMsg* msg);
NUVARO_EXTERN_C void CANMsgUpdateFrom29(CANMsg* msg);
NUVARO_EXTERN_C void CANIdUpdateFrom11_18(uint8_t extended, uint32_t* id29, uint32_t id11, uint32_t id18);
NUVARO_EXTERN_C void CANIdUpdateFrom29(uint8_t extended, uint32_t id29, uint32_t* id11, uint32_t* id18);

// Writes the eight bits of value, most significant first, as '0'/'1' plus a terminating zero
// into text, which must hold at least 9 bytes.
NUVARO_EXTERN_C void Byte2BinString(uint8_t value, char* text);
