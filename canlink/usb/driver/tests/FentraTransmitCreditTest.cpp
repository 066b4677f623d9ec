// FENTRA transmit ledger, white-box: the room the adapter is known to have after each answer and
// report, markers when news is needed, refused frames back in their place, and frames the adapter
// took out of order counted.
#include <gtest/gtest.h>

#include <vector>

#include "usb/driver/FentraTransmitCredit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fentra::TransmitCredit;

// Frame packets of standard frames 0x123 with one data byte: seq, seq+1, ...
Bytes Frames(uint8_t first, uint8_t count) {
    Bytes b;
    for (uint8_t i = 0; i < count; ++i)
        for (const uint8_t byte : {0x0F, 0x40, 0x04, 0x01, 0x24, 0x60, first + i})
            b.push_back(static_cast<uint8_t>(byte));
    return b;
}
Bytes Body(uint8_t seq) { return {0x01, 0x24, 0x60, seq}; }
const Bytes kMarker = {0x0F, 0x62, 0x00};
Bytes Limits(uint8_t critical, uint8_t ready) {
    return {0x0F, 0x20, 0x02, 0x00, critical, 0x0F, 0x20, 0x02, 0x01, ready};
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Step {
    const char* what;
    void (*act)(TransmitCredit&);
    size_t room;
    bool wantsMarker;
};

void Play(const std::vector<Step>& steps, uint64_t bufferFrames = TransmitCredit::kSmallestBuffer) {
    TransmitCredit c;
    c.SetBufferFrames(bufferFrames);
    for (const Step& s : steps) {
        s.act(c);
        EXPECT_EQ(c.Room(), s.room) << s.what;
        EXPECT_EQ(c.WantsMarker(), s.wantsMarker) << s.what;
    }
}

TEST(FentraTransmitCredit, RoomFollowsTheAnswersAndReports) {
    Play({
        {"open: the adapter is empty", [](TransmitCredit& c) { c.Written(Limits(15, 8)); }, 20, false},
        {"a full batch and its marker", [](TransmitCredit& c) { c.Written(Frames(0, 20) + kMarker); }, 0,
         false},
        {"critical, then the marker: nothing known",
         [](TransmitCredit& c) { c.Critical(), c.MarkerAnswered(); }, 0, false},
        {"ready: 8 held at most", [](TransmitCredit& c) { c.Ready(); }, 12, false},
        {"12 more", [](TransmitCredit& c) { c.Written(Frames(20, 12) + kMarker); }, 0, false},
        {"ready again before that marker: the 12 may still come", [](TransmitCredit& c) { c.Ready(); }, 0,
         false},
        {"the marker, not critical: 14 at most", [](TransmitCredit& c) { c.MarkerAnswered(); }, 6, false},
        {"a marker answered with no frame since keeps the bound",
         [](TransmitCredit& c) { c.Written(kMarker), c.MarkerAnswered(); }, 6, false},
        {"frames written past the driver want a marker", [](TransmitCredit& c) { c.Written(Frames(40, 2)); },
         4, true},
    });
}

// A caller who knows the adapter holds 256 frames: the same news, measured against 256 places.
TEST(FentraTransmitCredit, RoomIsMeasuredAgainstTheBufferTheCallerGave) {
    Play(
        {
            {"open: the adapter is empty", [](TransmitCredit& c) { c.Written(Limits(15, 8)); }, 256, false},
            {"200 and a marker", [](TransmitCredit& c) { c.Written(Frames(0, 200) + kMarker); }, 56, false},
            {"answered while calm: 14 at most", [](TransmitCredit& c) { c.MarkerAnswered(); }, 242, false},
            {"ready: 8 at most", [](TransmitCredit& c) { c.Ready(); }, 248, false},
            {"no limits, no news: taken as full", [](TransmitCredit& c) { c.LinkLost(), c.Written(kMarker); },
             0, false},
        },
        256);
    TransmitCredit c;
    EXPECT_EQ(c.BufferFrames(), 20u);
    EXPECT_EQ(c.SetBufferFrames(0), 1u);
    EXPECT_EQ(c.SetBufferFrames(1u << 20), TransmitCredit::kLargestBuffer);
    EXPECT_EQ(c.SetBufferFrames(32), 32u);
    c.Reset();
    EXPECT_EQ(c.BufferFrames(), 32u) << "kept across an open";
    EXPECT_EQ(c.Room(), 32u);
}

TEST(FentraTransmitCredit, LostNewsWaitsForAFreshMarker) {
    Play({
        {"frames under way", [](TransmitCredit& c) { c.Written(Limits(14, 7) + Frames(0, 10) + kMarker); },
         10, false},
        {"purged: nothing known, a marker asks", [](TransmitCredit& c) { c.LinkLost(); }, 0, true},
        {"the marker goes out", [](TransmitCredit& c) { c.Written(kMarker); }, 0, false},
        {"answered while calm: 13 at most", [](TransmitCredit& c) { c.MarkerAnswered(); }, 7, false},
        {"an answer nobody asked for", [](TransmitCredit& c) { EXPECT_FALSE(c.MarkerAnswered()); }, 7, false},
    });
}

TEST(FentraTransmitCredit, WithoutLimitsFramesGoOneAtATime) {
    Play({
        {"no limits given", [](TransmitCredit& c) { c.Written(Frames(0, 20) + kMarker); }, 0, false},
        {"answered: everything taken, still full for all the ledger knows",
         [](TransmitCredit& c) { c.MarkerAnswered(); }, 1, false},
        {"the one frame", [](TransmitCredit& c) { c.Written(Frames(20, 1) + kMarker); }, 0, false},
    });
}

TEST(FentraTransmitCredit, RefusedFramesKeepTheirPlaceAndOvertakingIsCounted) {
    TransmitCredit c;
    c.Written(Limits(15, 8) + Frames(0, 4) + kMarker);
    // The third frame (order 3) is refused: nothing new until the batch's marker is answered.
    EXPECT_EQ(c.Refused(Body(2)), 3u);
    EXPECT_EQ(c.Room(), 0u);
    c.Ready();
    EXPECT_EQ(c.Room(), 0u) << "a later refusal of the batch may still be on its way";
    EXPECT_TRUE(c.MarkerAnswered());
    EXPECT_EQ(c.Reordered(), 0u);
    EXPECT_GT(c.Room(), 0u);
    // Sent again with its place, behind the fourth frame the adapter took: one out of order.
    const uint64_t order[] = {3};
    const Bytes resent = {0x0F, 0x09, 0x05, 0x00, 0x01, 0x24, 0x60, 0x02};
    c.Written(resent + kMarker, order);
    EXPECT_TRUE(c.MarkerAnswered());
    EXPECT_EQ(c.Reordered(), 1u);

    // A frame written before the caller cleared the queue is not sent again when refused; one
    // the ledger never saw goes first.
    c.Written(Frames(9, 1) + kMarker);
    c.Cleared();
    EXPECT_EQ(c.Refused(Body(9)), std::nullopt);
    EXPECT_EQ(c.Refused(Body(0x77)), 0u);
    EXPECT_EQ(c.LostMarkers(), 1u) << "the marker passed over by a refusal";
}

TEST(FentraTransmitCredit, WrittenBytesAreReadPacketByPacket) {
    TransmitCredit c;
    c.LinkLost();  // nothing known: the answer alone decides
    // Garbage before a packet, a register read, a critical limit above 18.
    c.Written(Bytes{0x55, 0x0F, 0x10, 0x01, 0x00} + Limits(40, 8) + Frames(0, 3) + kMarker);
    c.MarkerAnswered();
    EXPECT_EQ(c.Room(), 3u) << "not critical below the limit 18: 17 held at most";
    EXPECT_EQ(c.Answers(), 1u);
}

}  // namespace
