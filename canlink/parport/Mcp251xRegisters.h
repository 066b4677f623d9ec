// MCP2510/MCP2515 register map: the SPI instructions, register addresses, bits and operation
// modes that the LORNEX driver sends and the simulated controller decodes. Library-internal;
// both read the chip from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvarolink::mcp251x {

// SPI instructions.
inline constexpr uint8_t kInstrWrite = 0x02;
inline constexpr uint8_t kInstrRead = 0x03;
inline constexpr uint8_t kInstrBitModify = 0x05;
inline constexpr uint8_t kInstrReadStatus = 0xA0;
inline constexpr uint8_t kInstrReset = 0xC0;
inline constexpr uint8_t kInstrRts = 0x80;           // + one bit per transmit buffer
inline constexpr uint8_t kInstrLoadTxBuffer = 0x40;  // + 2 * buffer (MCP2515 only)
inline constexpr uint8_t kInstrReadRxBuffer = 0x90;  // + 4 * buffer (MCP2515 only)

// Register addresses.
inline constexpr uint8_t kRegRxf0 = 0x00;
inline constexpr uint8_t kRegBfpCtrl = 0x0C;
inline constexpr uint8_t kRegTxRtsCtrl = 0x0D;
inline constexpr uint8_t kRegCanStat = 0x0E;
inline constexpr uint8_t kRegCanCtrl = 0x0F;
inline constexpr uint8_t kRegTec = 0x1C;
inline constexpr uint8_t kRegRec = 0x1D;
inline constexpr uint8_t kRegRxm0 = 0x20;
inline constexpr uint8_t kRegRxm1 = 0x24;
inline constexpr uint8_t kRegCnf3 = 0x28;
inline constexpr uint8_t kRegCnf2 = 0x29;
inline constexpr uint8_t kRegCnf1 = 0x2A;
inline constexpr uint8_t kRegCanIntE = 0x2B;
inline constexpr uint8_t kRegCanIntF = 0x2C;
inline constexpr uint8_t kRegEflg = 0x2D;
inline constexpr uint8_t kRegTxb0Ctrl = 0x30;
inline constexpr uint8_t kRegTxb1Ctrl = 0x40;
inline constexpr uint8_t kRegTxb2Ctrl = 0x50;
inline constexpr uint8_t kRegRxb0Ctrl = 0x60;
inline constexpr uint8_t kRegRxb1Ctrl = 0x70;
inline constexpr uint8_t kRegTxbCtrl[3] = {kRegTxb0Ctrl, kRegTxb1Ctrl, kRegTxb2Ctrl};
inline constexpr uint8_t kRegRxbCtrl[2] = {kRegRxb0Ctrl, kRegRxb1Ctrl};
inline constexpr uint8_t kFilterAddress[6] = {0x00, 0x04, 0x08, 0x10, 0x14, 0x18};
inline constexpr uint8_t kTxbSidh[3] = {0x31, 0x41, 0x51};
inline constexpr uint8_t kRxbSidh[2] = {0x61, 0x71};

// A buffer's header registers: SIDH, SIDL, EID8, EID0, DLC; the data follow.
inline constexpr std::size_t kImageHeader = 5;

// CANCTRL: one-shot mode; the requested operation mode sits in bits 7..5 (as OPMOD in CANSTAT).
inline constexpr uint8_t kCanCtrlOneShot = 0x08;
inline constexpr unsigned kOpModeShift = 5;

// Operation modes.
inline constexpr uint8_t kModeNormal = 0;
inline constexpr uint8_t kModeLoopback = 2;
inline constexpr uint8_t kModeListenOnly = 3;
inline constexpr uint8_t kModeConfig = 4;

// TXBnCTRL bits.
inline constexpr uint8_t kTxbTxReq = 0x08;
inline constexpr uint8_t kTxbTxErr = 0x10;
inline constexpr uint8_t kTxbAbtf = 0x40;
// RXB0CTRL roll-over: BUKT enables it; BUKT1 is a read-only copy of BUKT, so nothing in the
// chip records that a frame rolled over or which buffer filled first.
inline constexpr uint8_t kRxbBukt = 0x04;
inline constexpr uint8_t kRxbBukt1 = 0x02;

// CANINTF receive and transmit flags, per buffer.
inline constexpr uint8_t kIntRxIf[2] = {0x01, 0x02};
inline constexpr uint8_t kIntTxIf[3] = {0x04, 0x08, 0x10};
// EFLG receive overflow flags, per buffer.
inline constexpr uint8_t kEflgRxOvr[2] = {0x40, 0x80};

// One bit time of the timing registers, in ns, at the given controller clock: (1 + PRSEG +
// PHSEG1 + PHSEG2) quanta of 2 * (BRP + 1) clocks; without BTLMODE (CNF2 bit 7) phase 2 is the
// larger of phase 1 and the 2-quantum processing time.
constexpr uint32_t BitTimeNs(uint8_t cnf1, uint8_t cnf2, uint8_t cnf3, uint32_t clockHz) {
    const uint32_t quantumNs = static_cast<uint32_t>(2ull * ((cnf1 & 0x3Fu) + 1) * 1000000000ull / clockHz);
    const uint32_t prop = (cnf2 & 0x07u) + 1;
    const uint32_t phase1 = ((cnf2 >> 3) & 0x07u) + 1;
    const uint32_t phase2 = (cnf2 & 0x80) ? (cnf3 & 0x07u) + 1 : (phase1 > 2u ? phase1 : 2u);
    return (1 + prop + phase1 + phase2) * quantumNs;
}

// READ STATUS answer bits.
inline constexpr uint8_t kStatusRx0If = 0x01;
inline constexpr uint8_t kStatusRx1If = 0x02;
inline constexpr uint8_t kStatusTxReq[3] = {0x04, 0x10, 0x40};

}  // namespace nuvarolink::mcp251x
