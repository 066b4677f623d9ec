// The classification of a received sequence, by a table of sent and received orders.
#include <gtest/gtest.h>

#include "SequenceCheck.h"

namespace integrity {
namespace {

// Stands for an arrival that is no intact sequence frame, which CheckSequence counts as invented.
constexpr std::nullopt_t kJunk = std::nullopt;

std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t i = from; i < to; ++i) v.push_back(i);
    return v;
}

// Joins the parts in the given order into one arrival list.
std::vector<std::optional<uint32_t>> Arrived(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<std::optional<uint32_t>> v;
    for (const auto& part : parts) v.insert(v.end(), part.begin(), part.end());
    return v;
}

TEST(CheckSequence, ClassifiesEveryKindOfFault) {
    const struct {
        const char* name;
        std::vector<uint32_t> sent;
        std::vector<std::optional<uint32_t>> received;
        // Aggregate initialisation follows the field order of SequenceCounts, which this comment
        // repeats.
        SequenceCounts expected;  // received, lost, duplicated, reordered, invented
    } cases[] = {
        {"all in order", {1, 2, 3}, {1, 2, 3}, {3, 0, 0, 0, 0}},
        {"nothing arrived", {1, 2, 3}, {}, {0, 3, 0, 0, 0}},
        {"nothing sent, junk arrived", {}, {kJunk, 7}, {2, 0, 0, 0, 2}},
        {"one lost in the middle", {1, 2, 3, 4}, {1, 2, 4}, {3, 1, 0, 0, 0}},
        {"two swapped (roll-over)", {101, 102, 103}, {101, 103, 102}, {3, 0, 0, 1, 0}},
        {"refused frame resent after later ones",
         Range(0, 30),
         Arrived({Range(0, 20), Range(25, 30), Range(20, 25)}),
         {30, 0, 0, 5, 0}},
        {"one frame far ahead", {1, 2, 3, 4, 5}, {5, 1, 2, 3, 4}, {5, 0, 0, 1, 0}},
        {"reversed", {1, 2, 3, 4}, {4, 3, 2, 1}, {4, 0, 0, 3, 0}},
        {"duplicate right after", {1, 2, 3}, {1, 2, 2, 3}, {4, 0, 1, 0, 0}},
        {"duplicate late is no reorder", {1, 2, 3}, {1, 2, 3, 1}, {4, 0, 1, 0, 0}},
        {"damaged and unknown frames", {1, 2}, {1, kJunk, 9, 2}, {4, 0, 0, 0, 2}},
        {"everything at once", {1, 2, 3, 4, 5}, {2, 1, 1, kJunk, 5}, {5, 2, 1, 1, 1}},
        {"numbers need not be contiguous", {10, 5, 70}, {10, 5, 70}, {3, 0, 0, 0, 0}},
    };
    // In the resent case the first arrivals are places 0 to 19, 25 to 29, 20 to 24. The longest
    // increasing run is 25, so 5 frames are reordered. In "everything at once" the first arrivals
    // are places 1, 0, 4: lost is 2, the repeated 1 is a duplicate, the junk is invented, and one
    // frame is reordered.
    for (const auto& c : cases) {
        EXPECT_EQ(CheckSequence(c.sent, c.received), c.expected) << c.name;
    }
}

TEST(SequenceFrame, NumberSurvivesAndDamageIsSeen) {
    // Of these numbers only 2 leaves remainder 2 modulo 3, so it alone gives an extended frame.
    for (uint32_t n : {0u, 1u, 2u, 0x3FFFFu, 0x40002u, 0xFFFFFFFFu}) {
        const CANMsg m = SequenceFrame(0x555, n);
        EXPECT_EQ(m.Extended, n % 3 == 2 ? 1 : 0);
        EXPECT_TRUE(HasSequenceIdentifier(m, 0x555));
        EXPECT_EQ(SequenceNumber(m, 0x555), n);
        EXPECT_EQ(SequenceNumber(m, 0x556), std::nullopt);

        CANMsg damaged = m;
        // Flips one bit in the stored complement, so it no longer matches the number in the first
        // four bytes.
        damaged.Data[6] ^= 0x10;
        EXPECT_EQ(SequenceNumber(damaged, 0x555), std::nullopt) << n;
        CANMsg kind = m;
        // The data stays intact, but the frame kind no longer matches the one the number implies.
        kind.Extended ^= 1;
        EXPECT_EQ(SequenceNumber(kind, 0x555), std::nullopt) << n;
        CANMsg shorter = m;
        // A length other than 8 is rejected before the data is read.
        shorter.DLC = 7;
        EXPECT_EQ(SequenceNumber(shorter, 0x555), std::nullopt) << n;
    }
}

}  // namespace
}  // namespace integrity
