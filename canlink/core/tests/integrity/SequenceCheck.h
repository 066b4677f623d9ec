// Frames that carry a sequence number, and the count of what went wrong between the sequence a
// sender had accepted and what a receiver got: the measure of the integrity suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "nuvarolink/CANMsg.h"

namespace integrity {

struct SequenceCounts {
    size_t received = 0;    // frames that arrived, invented ones included
    size_t lost = 0;        // sent, never arrived
    size_t duplicated = 0;  // arrivals of a frame beyond its first
    size_t reordered = 0;   // fewest first arrivals that must move to restore the sent order
    size_t invented = 0;    // arrivals that match no frame sent
    bool operator==(const SequenceCounts&) const = default;
};

// `sent` in the order the sender handed the frames over; `received` in arrival order, with
// nothing for an arrival that is no intact sequence frame.
SequenceCounts CheckSequence(const std::vector<uint32_t>& sent,
                             const std::vector<std::optional<uint32_t>>& received);

// Eight data bytes: the number and its complement, so a corrupted frame is not taken for a sent
// one. Every third frame is extended (identifier `base` in its upper 11 bits), to mix the kinds.
CANMsg SequenceFrame(uint16_t base, uint32_t number);
// Whether the frame is one of SequenceFrame(base, …), whatever its content.
bool HasSequenceIdentifier(const CANMsg& frame, uint16_t base);
// The number of an intact SequenceFrame(base, …); nothing for a frame of that identifier whose
// content is damaged.
std::optional<uint32_t> SequenceNumber(const CANMsg& frame, uint16_t base);

}  // namespace integrity
