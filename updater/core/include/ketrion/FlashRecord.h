// One accepted data line of a firmware image: a HEX byte address and up to four 32-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ketrion {

inline constexpr std::size_t kMaxWordsPerRecord = 4;

struct FlashRecord {
    uint32_t Address;                    // HEX byte address of the first data byte
    uint8_t WordCount;                   // 1..4 words taken from the line
    uint32_t
        Words[kMaxWordsPerRecord];  // little-endian readings of the data bytes; slots >= WordCount unused
};

}  // namespace ketrion
