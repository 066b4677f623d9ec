// One back-to-back suite for every adapter family: frames of every kind through every send and
// receive pointer of the dispatch layer, in order, with consistent identifier fields and time
// stamps, against each family's partner (see FamilyRig.h).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "FamilyRig.h"
#include "core/testing/DispatchReset.h"
#include "nuvarolink/Dispatch.h"
#include "nuvarolink/DispatchLayer.h"
#include "nuvarolink/RegisterImages.h"

namespace backtoback {
namespace {

// Builds a standard record with Id11 and Id29 both set to id. A data frame's DLC is its byte
// count. A remote frame takes the given dlc and carries no bytes, so its Data stays zero. Bytes
// past the eighth are not copied.
CANMsg Standard(uint16_t id, std::vector<uint8_t> data, bool remote = false, uint8_t dlc = 0) {
    CANMsg m{};
    m.Id11 = id;
    m.Id29 = id;
    m.RTR = remote ? 1 : 0;
    m.DLC = remote ? dlc : static_cast<uint8_t>(data.size());
    for (size_t i = 0; i < data.size() && i < 8; ++i) m.Data[i] = data[i];
    return m;
}

// Splits the 29-bit identifier into the fields ExpectFrame keeps in step. Id11 gets the top 11
// bits and Id18 the low 18. For example, 0x1CFFEE gives Id11 = 0x1CFFEE >> 18 = 7 and Id18 =
// 0x1CFFEE & 0x3FFFF = 0xFFEE.
CANMsg Extended(uint32_t id29, std::vector<uint8_t> data, bool remote = false, uint8_t dlc = 0) {
    CANMsg m = Standard(0, std::move(data), remote, dlc);
    m.Extended = 1;
    m.Id29 = id29;
    m.Id11 = static_cast<uint16_t>(id29 >> 18);
    m.Id18 = id29 & 0x3FFFF;
    return m;
}

// Standard, extended and remote frames, the identifier and length limits among them.
const std::vector<CANMsg> kFrames = {
    Standard(0x123, {0xDE, 0xAD, 0xBE, 0xEF}),
    Extended(0x1CFFEE, {1, 2, 3, 4, 5, 6, 7, 8}),
    Standard(0x7FF, {}),
    Extended(0x1FFFFFFF, {0x55}),
    Standard(0x321, {}, true, 2),
    Standard(0x000, {8, 7, 6, 5, 4, 3, 2, 1}),
    Extended(0x0000000, {}),
    Extended(0x1ABCDEF, {}, true, 8),
};

// The 96-byte buffer holds the longest output, since every field is printed in a fixed hex width.
std::string Describe(const CANMsg& m) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %s id11=%03X id18=%05X id29=%08X dlc=%u", m.Extended ? "ext" : "std",
                  m.RTR ? "remote" : "data", unsigned{m.Id11}, unsigned{m.Id18}, unsigned{m.Id29},
                  unsigned{m.DLC});
    return text;
}

// The frame as sent, and its identifier fields in step with each other.
void ExpectFrame(const CANMsg& got, const CANMsg& sent, const std::string& where) {
    SCOPED_TRACE(where + ": got " + Describe(got) + ", sent " + Describe(sent));
    EXPECT_EQ(got.Extended, sent.Extended);
    EXPECT_EQ(got.RTR, sent.RTR);
    EXPECT_EQ(got.DLC, sent.DLC);
    EXPECT_EQ(got.Id11, sent.Id11);
    EXPECT_EQ(got.Id18, sent.Id18);
    EXPECT_EQ(got.Id29, sent.Id29);
    // Checks that the received fields agree with each other, not just with what was sent. An
    // extended frame needs Id29 == (Id11 << 18) + Id18, for example (7 << 18) + 0xFFEE = 0x1CFFEE.
    // A standard frame needs Id29 == Id11.
    EXPECT_EQ(got.Id29, got.Extended ? (uint32_t{got.Id11} << 18) + got.Id18 : got.Id11);
    if (!sent.RTR) {
        // Compares only DLC bytes, and never for remote frames, since those carry no data even
        // when DLC is 8.
        EXPECT_EQ(0, std::memcmp(got.Data, sent.Data, sent.DLC));
    }
}

void ExpectFrames(const std::vector<CANMsg>& got, const std::vector<CANMsg>& sent, const std::string& where) {
    // A size mismatch stops this helper before the loop, so got is never indexed past its end.
    ASSERT_EQ(got.size(), sent.size()) << where;
    for (size_t i = 0; i < sent.size(); ++i) ExpectFrame(got[i], sent[i], where + " #" + std::to_string(i));
}

enum class Receiver { kCANMessage, kMessage11_18, kMessage29 };

// One frame through the chosen receive pointer, as a record.
bool ReceiveOne(Receiver how, CANMsg& out) {
    // The record is cleared, and the split fields start at 0xEE. A receive function that reports
    // true without writing a field then shows up as a mismatch instead of a zero that happens to
    // match.
    out = CANMsg{};
    uint8_t ext = 0xEE, rtr = 0xEE, dlc = 0xEE;
    switch (how) {
        // The record pointer fills the whole record itself, so the field rebuilding below is
        // skipped.
        case Receiver::kCANMessage: return NUVARO_GetCANMessage(&out);
        case Receiver::kMessage11_18: {
            uint16_t id11 = 0xEEEE;
            uint32_t id18 = 0xEEEEEEEE;
            if (!NUVARO_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, out.Data)) return false;
            out.Id11 = id11;
            out.Id18 = id18;
            // Rebuilds Id29 from the split parts so that all three identifier fields can be
            // compared.
            out.Id29 = ext ? (uint32_t{id11} << 18) + id18 : id11;
            break;
        }
        case Receiver::kMessage29: {
            uint32_t id29 = 0xEEEEEEEE;
            if (!NUVARO_GetMessage29(&ext, &id29, &rtr, &dlc, out.Data)) return false;
            out.Id29 = id29;
            // Reverses the split: a standard frame keeps its identifier in Id11 and leaves Id18
            // zero.
            out.Id11 = static_cast<uint16_t>(ext ? id29 >> 18 : id29);
            out.Id18 = ext ? id29 & 0x3FFFF : 0;
            break;
        }
    }
    out.Extended = ext;
    out.RTR = rtr;
    out.DLC = dlc;
    return true;
}

// Receives n frames through the pointers, rotating over the given receive functions.
std::vector<CANMsg> ReceiveThroughPointers(size_t n, const std::vector<Receiver>& how) {
    std::vector<CANMsg> got;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    // Stops after n frames or once kPatience has passed. A failed receive waits up to 20 ms before
    // trying again, and the frames gathered so far are returned either way.
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        CANMsg m;
        // The receiver is chosen by the index of the next frame. With three receivers, frames 0, 3
        // and 6 go through the first, frames 1, 4 and 7 through the second, and so on.
        if (ReceiveOne(how[got.size() % how.size()], m))
            got.push_back(m);
        else
            NUVARO_WaitForRxMessage(20);
    }
    return got;
}

// Waits until the family holds n received frames.
bool WaitForWaiting(uint32_t n) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    // Polls the receive-queue length, because frames from the partner can arrive some time after
    // they are sent.
    while (NUVARO_GetRXBufferLength() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        NUVARO_WaitForRxMessage(20);
    }
    return true;
}

// Reset at the start of each test that counts. It is atomic so that increments from any thread are
// counted.
std::atomic<int> gSendCallbacks{0};
void CountSend(const CANMsg*) { ++gSendCallbacks; }

class BackToBack : public ::testing::TestWithParam<std::string> {
protected:
    // The parameter always comes from Families(), so at() finds the rig. Caps are read before
    // Open. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        rig_ = Rigs().at(GetParam())();
        caps_ = rig_->Caps();
        ASSERT_TRUE(rig_->Open()) << GetParam() << " did not open through the dispatch layer";
    }
    void TearDown() override {
        if (rig_) rig_->Close();
        rig_.reset();
        // Returning the dispatch layer to unprepared after the rig is gone lets the next test's
        // Open prepare it fresh.
        nuvarolink::test_support::ResetDispatchToUnprepared();
    }

    std::unique_ptr<FamilyRig> rig_;
    Capabilities caps_;
};

TEST_P(BackToBack, FramesOfEveryKindGoBothWaysInOrderWithTimeStamps) {
    gSendCallbacks = 0;
    // The callback is registered only while these frames are sent. Unregistering it before the
    // partner waits keeps later sends out of the count.
    NUVARO_RegisterSendCallback(&CountSend);
    for (const auto& m : kFrames) ASSERT_TRUE(NUVARO_SendCANMessage(m)) << Describe(m);
    NUVARO_RegisterSendCallback(nullptr);
    ExpectFrames(rig_->PartnerWaitFor(kFrames.size()), kFrames, "at the partner");
    // Expects 8, one per frame in kFrames, where the family calls the callback, else 0.
    EXPECT_EQ(gSendCallbacks.load(), caps_.callsSendCallback ? static_cast<int>(kFrames.size()) : 0);

    // Time stamps are switched on before the partner sends, so every received frame can carry one.
    NUVARO_SetTimeStampMode(true);
    for (const auto& m : kFrames) rig_->PartnerSend(m);
    const auto got = ReceiveThroughPointers(kFrames.size(), {Receiver::kCANMessage});
    ExpectFrames(got, kFrames, "received");
    if (!caps_.stampsTime) return;
    uint32_t previous = 0;
    for (const auto& m : got) {
        ASSERT_TRUE(m.Hour < 24 && m.Minute < 60 && m.Second < 60 && m.Millisecond < 1000)
            << m.Hour << ":" << m.Minute << ":" << m.Second << "." << m.Millisecond;
        // Milliseconds since midnight. For example, 01:02:03.004 gives ((1*60+2)*60+3)*1000+4 =
        // 3,723,004.
        const uint32_t ms = ((m.Hour * 60u + m.Minute) * 60u + m.Second) * 1000u + m.Millisecond;
        EXPECT_NE(ms, 0u) << "no reception time";
        // A step back of more than an hour counts as crossing midnight. For example, 86,399,900
        // (23:59:59.900) followed by 100 passes.
        EXPECT_TRUE(ms >= previous || previous - ms > 3'600'000u) << "times go back";  // midnight
        previous = ms;
    }
}

TEST_P(BackToBack, EverySendPointerSendsOrRefuses) {
    const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const std::vector<CANMsg> viaIds = {
        Standard(0x5A5, {0x11, 0x22, 0x33}),
        Extended((0x2AAu << 18) + 0x15555, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
        Extended(0x0ABCDEF, {0x11}),
        Standard(0x1F0, {}, true, 4),
        Extended(0x10000001, {}, true, 1),
    };
    // The sends run in array order. The remote frames pass a null data pointer, with lengths 4 and
    // 1.
    const bool results[] = {
        NUVARO_SendStandardMessage(0x5A5, 0, 3, data),
        NUVARO_SendExtendedMessage(0x2AA, 0x15555, 0, 8, data),
        NUVARO_SendExtendedMessage29(0x0ABCDEF, 0, 1, data),
        NUVARO_SendStandardMessage(0x1F0, 1, 4, nullptr),
        NUVARO_SendExtendedMessage29(0x10000001, 1, 1, nullptr),
    };
    // Ends the sequence, so that whatever was sent before it has arrived with it.
    const CANMsg last = Standard(0x0AA, {0xAA});
    // Every family must take this record send. The partner waiting for it shows whether the
    // identifier sends put anything on the bus, since a refusing family must send nothing.
    ASSERT_TRUE(NUVARO_SendCANMessage(last));

    std::vector<CANMsg> expected;
    for (size_t i = 0; i < viaIds.size(); ++i) {
        // Every identifier send must return what the capability says. Only where they succeed do
        // their frames belong in the expected sequence.
        EXPECT_EQ(results[i], caps_.identifierSends) << "identifier send #" << i;
        if (caps_.identifierSends) expected.push_back(viaIds[i]);
    }
    expected.push_back(last);
    ExpectFrames(rig_->PartnerWaitFor(expected.size()), expected, "at the partner");
}

TEST_P(BackToBack, RegisterMessagePointerSendsTheImageOrRefuses) {
    // An SJA1000 transmit image: the register header of the frame, then its eight data bytes.
    const CANMsg frame = Extended(0x1ABCDEF, {1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t image[13] = {};
    CANMsg2SJA1000_TX(frame, image);
    std::memcpy(image + 5, frame.Data, 8);
    // The result is taken before the closing frame is sent, so the image's frame, if any, comes
    // first at the partner.
    const bool result = NUVARO_SendRegisterMessage(image);
    const CANMsg last = Standard(0x0AA, {0xAA});
    ASSERT_TRUE(NUVARO_SendCANMessage(last));

    switch (caps_.registerMessage) {
        case RegisterMessage::kRefused:
            EXPECT_FALSE(result);
            ExpectFrames(rig_->PartnerWaitFor(1), {last}, "at the partner");
            break;
        case RegisterMessage::kEmptyRecordBack:
            EXPECT_TRUE(result);
            // The loop-back family hands back an all-zero record where the image's frame would be.
            ExpectFrames(rig_->PartnerWaitFor(2), {CANMsg{}, last}, "at the partner");
            break;
        case RegisterMessage::kFrameOnBus:
            EXPECT_TRUE(result);
            ExpectFrames(rig_->PartnerWaitFor(2), {frame, last}, "at the partner");
            break;
    }
}

TEST_P(BackToBack, EveryReceivePointerTakesTheNextFrameAndReceiveLoopsEnd) {
    std::vector<CANMsg> sent;
    // Two rounds make 16 frames, so the order check also covers identical frames arriving again.
    for (int round = 0; round < 2; ++round) sent.insert(sent.end(), kFrames.begin(), kFrames.end());
    for (const auto& m : sent) rig_->PartnerSend(m);
    // Waiting for all 16 to be queued means the receive loops below see the full queue, not a
    // partial arrival.
    ASSERT_TRUE(WaitForWaiting(static_cast<uint32_t>(sent.size())));

    // Without split receives, both split pointers must report false even though frames are
    // waiting. The record pointer must then still deliver all 16 in order.
    if (!caps_.splitReceives) {
        CANMsg m;
        EXPECT_FALSE(ReceiveOne(Receiver::kMessage11_18, m));
        EXPECT_FALSE(ReceiveOne(Receiver::kMessage29, m));
        ExpectFrames(ReceiveThroughPointers(sent.size(), {Receiver::kCANMessage}), sent, "received");
        return;
    }
    // A receive loop over any of the functions ends once the frames are taken.
    const auto got = ReceiveThroughPointers(
        sent.size() - 3, {Receiver::kMessage29, Receiver::kCANMessage, Receiver::kMessage11_18});
    std::vector<CANMsg> rest;
    for (CANMsg m; ReceiveOne(Receiver::kMessage29, m);) {
        rest.push_back(m);
        ASSERT_LE(rest.size(), 3u) << "NUVARO_GetMessage29 reports frames that are not there";
    }
    std::vector<CANMsg> all = got;
    all.insert(all.end(), rest.begin(), rest.end());
    ExpectFrames(all, sent, "received");
    CANMsg m;
    // Once the queue is empty, the other two pointers must also report false.
    EXPECT_FALSE(ReceiveOne(Receiver::kMessage11_18, m));
    EXPECT_FALSE(ReceiveOne(Receiver::kCANMessage, m));
}

TEST_P(BackToBack, QueuePointersCountWaitAndClear) {
    for (size_t i = 0; i < 3; ++i) rig_->PartnerSend(kFrames[i]);
    ASSERT_TRUE(WaitForWaiting(3));
    EXPECT_EQ(NUVARO_GetRXBufferLength(), 3u);
    // With three frames waiting, WaitForRxMessage returns at once with true where the family
    // reports frames; otherwise it returns false.
    EXPECT_EQ(NUVARO_WaitForRxMessage(1000), caps_.waitReportsFrames);
    // Counters and switches answer without disturbing the frames.
    NUVARO_GetTXBufferLength();
    NUVARO_GetREC();
    NUVARO_GetTEC();
    NUVARO_GetRST();
    NUVARO_EnableReadTEC(false);
    NUVARO_EnableReadREC(false);
    NUVARO_SetTimeStampMode(false);
    EXPECT_EQ(NUVARO_GetRXBufferLength(), 3u);

    // After clearing, either nothing waits, or the same three frames are still delivered in order.
    NUVARO_ClearBuffers();
    CANMsg m;
    if (caps_.clearsBuffers) {
        EXPECT_EQ(NUVARO_GetRXBufferLength(), 0u);
        EXPECT_FALSE(NUVARO_GetCANMessage(&m));
    } else {
        ExpectFrames(ReceiveThroughPointers(3, {Receiver::kCANMessage}),
                     {kFrames.begin(), kFrames.begin() + 3}, "kept");
    }
}

std::vector<std::string> Families() {
    std::vector<std::string> names;
    // Rigs() is a std::map, so families run in sorted order of their names.
    for (const auto& [name, factory] : Rigs()) names.push_back(name);
    return names;
}

// Each family name becomes the test-name suffix, so it must contain only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Families, BackToBack, ::testing::ValuesIn(Families()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace backtoback
