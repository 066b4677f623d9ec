// Builders that fill a CANMsg's identifier, frame kind and length (and for SDS the protocol
// header bytes) from the addressing fields of SAE J1939, DeviceNet and SDS. Id11, Id18 and Id29
// come out consistent; data bytes not named are left as they were.
#pragma once

#include <stdint.h>

#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Export.h"

// J1939 29-bit identifier: priority (3 bits), data page, PDU format, PDU specific, source.
NUVARO_EXTERN_C void CANMsgSAE(CANMsg* msg, uint8_t priority, uint8_t dataPage, uint8_t pduFormat,
                               uint8_t pduSpecific, uint8_t sourceAddress);

// DeviceNet message groups 1..4; the meaning of the two fields depends on the group:
// 1: message ID (4 bits), MAC ID; 2: MAC ID, message ID (3 bits); 3: message ID (3 bits), MAC ID;
// 4: message ID (6 bits), unused. Any other group gives identifier 0.
NUVARO_EXTERN_C void CANMsgDeviceNet(CANMsg* msg, uint8_t group, uint8_t first, uint8_t second);

// SDS: identifier = direction << 10 | address (7 bits) << 3 | service type (3 bits).
NUVARO_EXTERN_C void CANMsgSDSShort(CANMsg* msg, uint8_t direction, uint8_t address, uint8_t serviceType);
// Length limited to 2..8; data[0] = A << 6 | B (5 bits), data[1] = secondByte.
NUVARO_EXTERN_C void CANMsgSDSLong(CANMsg* msg, uint8_t direction, uint8_t address, uint8_t serviceType,
                                   uint8_t length, uint8_t headerA, uint8_t headerB, uint8_t secondByte);
// As CANMsgSDSLong plus the fragment bit in data[0], data[2] = fragment (6 bits), data[3].
NUVARO_EXTERN_C void CANMsgSDSFragmentedLong(CANMsg* msg, uint8_t direction, uint8_t address,
                                             uint8_t serviceType, uint8_t length, uint8_t headerA,
                                             uint8_t headerB, uint8_t secondByte, uint8_t fragment,
                                             uint8_t fourthByte);
