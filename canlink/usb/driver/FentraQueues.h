// The FENTRA adapter's request and answer queues: the record holds one of each, the driver's
// files address them by these names. Library-internal.
#pragma once

#include <cstddef>

namespace fentra {

// Request queues in the order the transmit thread serves them (the first non-empty one wins).
enum RequestQueue : size_t {
    kReqLoopback,
    kReqReadReg,
    kReqWriteReg,
    kReqWriteReadReg,
    kReqBitMod,
    kReqBitModRead,
    kReqGetMode,
    kReqControl,
    kReqCommand,
    kReqReadTec,
    kReqReadRec,
    kReqReadRst,
    kReqWriteInstruction,
    kReqFirmwareVersion,
    kReqHwSync,
    kRequestQueueCount
};

// Answer queues, one per answer type; the HWSync types 0x42..0x48 share one.
enum AnswerQueue : size_t {
    kAnsLoopback,
    kAnsGetMode,
    kAnsReadReg,
    kAnsWriteReg,
    kAnsWriteReadReg,
    kAnsBitMod,
    kAnsBitModRead,
    kAnsFirmwareVersion,
    kAnsUnread,
    kAnsWriteInstruction,
    kAnsHwSync,
    kAnswerQueueCount
};

}  // namespace fentra
