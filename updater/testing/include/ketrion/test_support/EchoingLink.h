// An adapter double with a tiny KETRION device behind it: remembers written words and answers
// read-back queries, or stays silent. Enough to drive the CLI's run without the simulators.
#pragma once

#include <map>

#include "ketrion/test_support/RecordingLink.h"
#include "ketrion/KetrionProtocol.h"

namespace ketrion::test_support {

class EchoingLink : public RecordingLink {
public:
    bool silent = false;
    bool wrongWords = false;  // answers every read-back, but never with the word written
    std::map<uint32_t, uint32_t> memory;

    void Send(const CANMsg& msg) override {
        RecordingLink::Send(msg);
        std::lock_guard lock(mutex);
        if (silent || msg.Id11 != kBootloaderCanId) return;
        const uint32_t address = msg.Data[1] | msg.Data[2] << 8 | msg.Data[3] << 16;
        if (msg.Data[0] == kCmdWrite) {
            memory[address] =
                msg.Data[4] | msg.Data[5] << 8 | msg.Data[6] << 16 | uint32_t(msg.Data[7]) << 24;
        } else if (msg.Data[0] == kCmdReadBack) {
            CANMsg echo = msg;
            const uint32_t word =
                (memory.count(address) ? memory[address] : 0xFFFFFFFF) ^ (wrongWords ? 1u : 0u);
            for (int i = 0; i < 4; ++i) echo.Data[4 + i] = static_cast<uint8_t>(word >> (8 * i));
            incoming.push_back(echo);
        }
    }
};

}  // namespace ketrion::test_support
