// Frames and images for the engine tests.
#pragma once

#include <cstring>
#include <vector>

#include "ketrion/BootloaderEngine.h"
#include "ketrion/KetrionProtocol.h"

namespace ketrion::test {

// Command in byte 0, the address's low 24 bits in bytes 1–3 and the word in bytes 4–7, least
// significant byte first; address 0x0AAFD4 gives D4 FA 0A.
inline CANMsg EchoFrame(uint32_t address, uint32_t word, uint8_t command = kCmdReadBack,
                        uint32_t id = kBootloaderCanId) {
    CANMsg f;
    std::memset(&f, 0, sizeof f);
    f.Id29 = id;
    f.Id11 = static_cast<uint16_t>(id);
    f.DLC = 8;
    f.Data[0] = command;
    for (int i = 0; i < 3; ++i) f.Data[1 + i] = static_cast<uint8_t>(address >> (8 * i));
    for (int i = 0; i < 4; ++i) f.Data[4 + i] = static_cast<uint8_t>(word >> (8 * i));
    return f;
}

// Words is filled without a bounds check, so pass no more words than it holds.
inline FlashRecord Record(uint32_t address, std::initializer_list<uint32_t> words) {
    FlashRecord r{};
    r.Address = address;
    r.WordCount = static_cast<uint8_t>(words.size());
    std::size_t i = 0;
    for (uint32_t w : words) r.Words[i++] = w;
    return r;
}

}  // namespace ketrion::test
