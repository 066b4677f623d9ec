// Library-internal dispatch behaviour, built into the test itself: the unbound defaults, the
// binding rule and the send callback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "core/DispatchBinding.h"
#include "core/UserTimingRecord.h"
#include "nuvarolink/UserTiming.h"

// A stand-in family with one recognisable function per operation.
namespace {
// Every FAKE function increments this counter.
int gCalls = 0;
}
extern "C" {
// The frame arrives by value, and this local copy is what InvokeSendCallback hands on. That is how
// the callback test can tell the driver's copy apart from the caller's frame.
bool FAKE_SendCANMessage(CANMsg m) {
    ++gCalls;
    nuvarolink::dispatch::InvokeSendCallback(&m);
    return false;
}
// Each fake counts the call with a comma expression and returns a fixed value. The sends return
// false and the reads return nonzero counts (7 to 11), so nothing here matches what the unbound
// defaults return.
bool FAKE_SendStandardMessage(uint32_t, uint8_t, uint8_t, const uint8_t*) { return ++gCalls, false; }
bool FAKE_SendExtendedMessage(uint32_t, uint32_t, uint8_t, uint8_t, const uint8_t*) {
    return ++gCalls, false;
}
bool FAKE_SendExtendedMessage29(uint32_t, uint8_t, uint8_t, const uint8_t*) { return ++gCalls, false; }
bool FAKE_SendRegisterMessage(const uint8_t*) { return ++gCalls, false; }
bool FAKE_GetCANMessage(CANMsg*) { return ++gCalls, true; }
bool FAKE_GetMessage11_18(uint8_t*, uint16_t*, uint32_t*, uint8_t*, uint8_t*, uint8_t*) {
    return ++gCalls, true;
}
bool FAKE_GetMessage29(uint8_t*, uint32_t*, uint8_t*, uint8_t*, uint8_t*) { return ++gCalls, true; }
void FAKE_SetTimeStampMode(bool) { ++gCalls; }
uint32_t FAKE_GetRXBufferLength() { return ++gCalls, 7; }
uint32_t FAKE_GetTXBufferLength() { return ++gCalls, 8; }
void FAKE_ClearBuffers() { ++gCalls; }
uint8_t FAKE_GetREC() { return ++gCalls, 9; }
uint8_t FAKE_GetTEC() { return ++gCalls, 10; }
uint32_t FAKE_GetRST() { return ++gCalls, 11; }
void FAKE_EnableReadTEC(bool) { ++gCalls; }
void FAKE_EnableReadREC(bool) { ++gCalls; }
bool FAKE_WaitForRxMessage(uint32_t) { return ++gCalls, false; }
}

namespace {

using namespace nuvarolink::dispatch;

// SetUp installs the unbound defaults and clears the send callback. TearDown puts the pointers
// back to unprepared so that later tests in the binary start clean.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { ResetToDefaults(); }
    void TearDown() override { ResetToUnprepared(); }
};

// Unbound, every send reports success, every counter and buffer length reads zero, and the void
// calls simply return.
TEST_F(Dispatch, UnboundSendsSucceedAndCountersAreZero) {
    const uint8_t data[8] = {};
    EXPECT_TRUE(NUVARO_SendCANMessage(CANMsg{}));
    EXPECT_TRUE(NUVARO_SendStandardMessage(0x123, 0, 8, data));
    EXPECT_TRUE(NUVARO_SendExtendedMessage(1, 2, 0, 8, data));
    EXPECT_TRUE(NUVARO_SendExtendedMessage29(0x1FFFFFFF, 0, 8, data));
    EXPECT_TRUE(NUVARO_SendRegisterMessage(data));
    EXPECT_EQ(NUVARO_GetRXBufferLength(), 0u);
    EXPECT_EQ(NUVARO_GetTXBufferLength(), 0u);
    EXPECT_EQ(NUVARO_GetREC(), 0);
    EXPECT_EQ(NUVARO_GetTEC(), 0);
    EXPECT_EQ(NUVARO_GetRST(), 0u);
    NUVARO_SetTimeStampMode(true);
    NUVARO_ClearBuffers();
    NUVARO_EnableReadTEC(true);
    NUVARO_EnableReadREC(true);
}

// Filling the frame with 0xAB first shows which fields the unbound read clears. Ids, flags, data
// and clock fields come back as zero; TimeStamp and Reserved keep 0xAB.
TEST_F(Dispatch, UnboundReceivesClearExactlyTheirFields) {
    CANMsg m;
    std::memset(&m, 0xAB, sizeof m);
    EXPECT_FALSE(NUVARO_GetCANMessage(&m));
    EXPECT_EQ(m.Id11, 0);
    EXPECT_EQ(m.Id18, 0u);
    EXPECT_EQ(m.Id29, 0u);
    EXPECT_EQ(m.DLC + m.RTR + m.Extended, 0);
    for (const uint8_t b : m.Data) EXPECT_EQ(b, 0);
    EXPECT_EQ(m.Hour + m.Minute + m.Second + m.Millisecond, 0);
    EXPECT_EQ(m.TimeStamp, 0xABABABABu);
    EXPECT_EQ(m.Reserved, 0xABABABABu);

    // The 9-byte buffer proves exactly 8 data bytes are cleared, since byte 8 stays 0xAB. Starting
    // dlc at 5 shows that the split-field reads leave DLC alone.
    uint8_t ext = 1, rtr = 1, dlc = 5, data[9];
    uint16_t id11 = 1;
    uint32_t id18 = 1, id29 = 1;
    std::memset(data, 0xAB, sizeof data);
    EXPECT_FALSE(NUVARO_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, data));
    EXPECT_EQ(ext + rtr + id11 + id18, 0u);
    EXPECT_EQ(dlc, 5) << "DLC untouched";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], 0);
    EXPECT_EQ(data[8], 0xAB);

    ext = rtr = 1;
    std::memset(data, 0xAB, sizeof data);
    EXPECT_FALSE(NUVARO_GetMessage29(&ext, &id29, &rtr, &dlc, data));
    EXPECT_EQ(ext + rtr + id29, 0u);
    EXPECT_EQ(dlc, 5);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(data[i], 0);
    EXPECT_EQ(data[8], 0xAB);
}

// The unbound wait returns true after at least 1 ms and well before its 1000 ms time-out.
TEST_F(Dispatch, UnboundWaitPausesBrieflyAndSucceeds) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(NUVARO_WaitForRxMessage(1000));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1));
    EXPECT_LT(took, std::chrono::milliseconds(900)) << "must not wait for the time-out";
}

// Binding the FAKE table must set each of the 18 pointers to the FAKE_ function of the same
// operation. Afterwards ResetToDefaults must put back the entries of UnboundDefaults.
TEST_F(Dispatch, BindingPointsEveryPointerAtTheSameNamedFunction) {
    Bind(NUVARO_FAMILY_TABLE(FAKE));
    EXPECT_EQ(NUVARO_SendCANMessage, &FAKE_SendCANMessage);
    EXPECT_EQ(NUVARO_SendStandardMessage, &FAKE_SendStandardMessage);
    EXPECT_EQ(NUVARO_SendExtendedMessage, &FAKE_SendExtendedMessage);
    EXPECT_EQ(NUVARO_SendExtendedMessage29, &FAKE_SendExtendedMessage29);
    EXPECT_EQ(NUVARO_SendRegisterMessage, &FAKE_SendRegisterMessage);
    EXPECT_EQ(NUVARO_GetCANMessage, &FAKE_GetCANMessage);
    EXPECT_EQ(NUVARO_GetMessage11_18, &FAKE_GetMessage11_18);
    EXPECT_EQ(NUVARO_GetMessage29, &FAKE_GetMessage29);
    EXPECT_EQ(NUVARO_SetTimeStampMode, &FAKE_SetTimeStampMode);
    EXPECT_EQ(NUVARO_GetRXBufferLength, &FAKE_GetRXBufferLength);
    EXPECT_EQ(NUVARO_GetTXBufferLength, &FAKE_GetTXBufferLength);
    EXPECT_EQ(NUVARO_ClearBuffers, &FAKE_ClearBuffers);
    EXPECT_EQ(NUVARO_GetREC, &FAKE_GetREC);
    EXPECT_EQ(NUVARO_GetTEC, &FAKE_GetTEC);
    EXPECT_EQ(NUVARO_GetRST, &FAKE_GetRST);
    EXPECT_EQ(NUVARO_EnableReadTEC, &FAKE_EnableReadTEC);
    EXPECT_EQ(NUVARO_EnableReadREC, &FAKE_EnableReadREC);
    EXPECT_EQ(NUVARO_WaitForRxMessage, &FAKE_WaitForRxMessage);

    ResetToDefaults();
    const FamilyTable& d = UnboundDefaults();
    EXPECT_EQ(NUVARO_SendCANMessage, d.sendCANMessage);
    EXPECT_EQ(NUVARO_WaitForRxMessage, d.waitForRxMessage);
    EXPECT_NE(NUVARO_GetRST, &FAKE_GetRST);
}

// Record keeps both the pointer and a copy of the frame, because the pointer refers to
// FAKE_SendCANMessage's parameter, which is gone once the call returns.
const CANMsg* gSeen = nullptr;
CANMsg gSeenCopy{};
int gSeenCount = 0;
void Record(const CANMsg* m) {
    gSeen = m;
    gSeenCopy = *m;
    ++gSeenCount;
}

// The steps run in order: nothing registered, so no call; Record registered, so exactly one call;
// null registered, so the count stays at 1; Record registered again, then ResetToDefaults clears
// it.
TEST_F(Dispatch, SendCallbackSeesTheDriversCopyUntilRemovedOrReset) {
    Bind(NUVARO_FAMILY_TABLE(FAKE));
    gSeenCount = 0;
    CANMsg m{};
    m.Id29 = 0x321;
    m.Reserved = 0x5EED;

    NUVARO_SendCANMessage(m);
    EXPECT_EQ(gSeenCount, 0) << "nothing registered";

    NUVARO_RegisterSendCallback(&Record);
    EXPECT_EQ(CurrentSendCallback(), &Record);
    NUVARO_SendCANMessage(m);
    ASSERT_EQ(gSeenCount, 1);
    // Send takes the frame by value, so the callback sees a different object with the same Id29
    // and Reserved.
    EXPECT_NE(gSeen, &m);
    EXPECT_EQ(gSeenCopy.Id29, 0x321u);
    EXPECT_EQ(gSeenCopy.Reserved, 0x5EEDu);

    NUVARO_RegisterSendCallback(nullptr);
    NUVARO_SendCANMessage(m);
    EXPECT_EQ(gSeenCount, 1);

    NUVARO_RegisterSendCallback(&Record);
    ResetToDefaults();
    EXPECT_EQ(CurrentSendCallback(), nullptr) << "preparing clears the send callback";
}

// The zero-at-load check holds only if no earlier test in this process called UsrCANSpeedPrepare.
// Worked example: (2, 1, 99, 13, 2, 0) gives btr0 = 0 << 6 | 1 = 0x01 and btr1 = 1 << 4 | 12 =
// 0x1C. Then (32, 4, 0, 16, 8, 1) gives 3 << 6 | 31 = 0xDF and 0x80 | 7 << 4 | 15 = 0xFF, setting
// every field bit.
TEST(UserTiming, PreparedValuesGiveSja1000Registers) {
    EXPECT_EQ(nuvarolink::CurrentUserTiming().prescaler, 0) << "zero at load";
    UsrCANSpeedPrepare(2, 1, 99, 13, 2, 0);
    const auto r = nuvarolink::CurrentUserTiming();
    EXPECT_EQ(r.extra, 99);
    auto btr = nuvarolink::UserTimingToSja(r);
    EXPECT_EQ(btr.btr0, 0x01);
    EXPECT_EQ(btr.btr1, 0x1C);
    UsrCANSpeedPrepare(32, 4, 0, 16, 8, 1);
    btr = nuvarolink::UserTimingToSja(nuvarolink::CurrentUserTiming());
    EXPECT_EQ(btr.btr0, 0xDF);
    EXPECT_EQ(btr.btr1, 0xFF);
}

}  // namespace
