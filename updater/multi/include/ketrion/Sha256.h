// SHA-256 of an image file, for the run record a production line keeps: the digest says which
// image went into the devices, whatever the file was called.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ketrion {

class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();
    void Update(std::span<const uint8_t> bytes);
    // Ends the hash; the object starts afresh afterwards.
    Digest Final();

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_{};
    std::array<uint8_t, 64> pending_{};
    std::size_t pendingLength_ = 0;
    uint64_t totalLength_ = 0;
};

// Lower-case hex digest of the bytes.
std::string Sha256Hex(std::span<const uint8_t> bytes);
std::string ToHex(std::span<const uint8_t> bytes);

}  // namespace ketrion
