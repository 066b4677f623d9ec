// Classifying a received sequence against the sent one.
#include "SequenceCheck.h"

#include <algorithm>
#include <unordered_map>

namespace integrity {

namespace {

// Length of the longest strictly increasing subsequence (patience sorting).
size_t LongestIncreasing(const std::vector<size_t>& values) {
    std::vector<size_t> tails;
    for (size_t v : values) {
        // lower_bound makes the run strictly increasing: an equal value replaces a tail instead of
        // extending it, and tails[k] holds the smallest last value of any increasing run of length
        // k+1. For 0, 2, 1 the tails go [0], [0, 2], [0, 1], so the result is 2.
        auto it = std::lower_bound(tails.begin(), tails.end(), v);
        if (it == tails.end())
            tails.push_back(v);
        else
            *it = v;
    }
    return tails.size();
}

// Reads the bytes as little-endian, whatever the host's byte order, matching StoreLe32.
uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

SequenceCounts CheckSequence(const std::vector<uint32_t>& sent,
                             const std::vector<std::optional<uint32_t>>& received) {
    std::unordered_map<uint32_t, size_t> position;  // sent number -> its place in the sent order
    // emplace keeps the first place when a number appears twice in sent.
    for (size_t i = 0; i < sent.size(); ++i) position.emplace(sent[i], i);

    SequenceCounts counts;
    counts.received = received.size();
    std::vector<bool> seen(sent.size(), false);
    std::vector<size_t> firstArrivals;  // sent places, in arrival order
    for (const auto& number : received) {
        // An arrival with no number, or one never sent, counts as invented.
        const auto it = number ? position.find(*number) : position.end();
        if (it == position.end()) {
            ++counts.invented;
        } else if (seen[it->second]) {
            ++counts.duplicated;
        } else {
            seen[it->second] = true;
            firstArrivals.push_back(it->second);
        }
    }
    // Cannot go below zero: each first arrival marks a distinct sent place.
    counts.lost = sent.size() - firstArrivals.size();
    // Only first arrivals take part, so a late duplicate adds no reorder. Places 0, 2, 1 give 3 -
    // 2 = 1 frame to move.
    counts.reordered = firstArrivals.size() - LongestIncreasing(firstArrivals);
    return counts;
}

CANMsg SequenceFrame(uint16_t base, uint32_t number) {
    CANMsg m{};
    m.Id11 = base;
    // Numbers 2, 5, 8 and so on are extended, carrying the number's low 18 bits below base.
    if (number % 3 == 2) {
        m.Extended = 1;
        m.Id18 = number & 0x3FFFF;
        m.Id29 = (uint32_t{base} << 18) | m.Id18;
    } else {
        m.Id29 = base;
    }
    m.DLC = 8;
    StoreLe32(m.Data, number);
    // The complement lets SequenceNumber reject a frame whose data bits changed.
    StoreLe32(m.Data + 4, ~number);
    return m;
}

bool HasSequenceIdentifier(const CANMsg& frame, uint16_t base) { return frame.Id11 == base; }

std::optional<uint32_t> SequenceNumber(const CANMsg& frame, uint16_t base) {
    if (!HasSequenceIdentifier(frame, base) || frame.DLC != 8 || frame.RTR != 0) return std::nullopt;
    const uint32_t number = LoadLe32(frame.Data);
    if (LoadLe32(frame.Data + 4) != ~number) return std::nullopt;
    const CANMsg expected = SequenceFrame(base, number);
    // The kind must be the one the number implies, and Id18 is compared only for an extended
    // frame.
    if (frame.Extended != expected.Extended || (frame.Extended && frame.Id18 != expected.Id18))
        return std::nullopt;
    return number;
}

}  // namespace integrity
