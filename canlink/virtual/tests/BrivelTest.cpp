// The loop-back adapter through its exports: what each send function queues, what each receive
// function returns, order, empty-queue behaviour, time stamps, the send callback, the wait and
// the open/close life cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

#include "core/testing/DispatchReset.h"
#include "nuvarolink/Brivel.h"
#include "nuvarolink/Callbacks.h"

namespace {

using namespace std::chrono_literals;

// The eight payload bytes used by most sends; each byte is distinct, so any shift or truncation in
// a copy shows up.
constexpr uint8_t kData[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Each test starts from a reset dispatch layer and a freshly opened, empty loop-back queue, which
// also has time-stamp mode off. Each test ends with the queue closed, so frames and waiters never
// carry into the next test.
class Brivel : public ::testing::Test {
protected:
    void SetUp() override {
        nuvarolink::test_support::ResetDispatchToUnprepared();
        ASSERT_TRUE(BRIVEL_Open());
    }
    void TearDown() override {
        BRIVEL_Close();
        nuvarolink::test_support::ResetDispatchToUnprepared();
    }
};

// Sets every byte of the record, padding included, to one pattern, so a field the code under test
// never writes keeps a recognisable value.
CANMsg Filled(uint8_t pattern) {
    CANMsg m;
    std::memset(&m, pattern, sizeof m);
    return m;
}

// Untouched outputs keep every byte, padding included.
bool SameBytes(const CANMsg& a, const CANMsg& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares field by field, padding excluded. It is used wherever a received record is compared
// with one built by value-initialisation, whose padding bytes need not match.
bool SameFields(const CANMsg& a, const CANMsg& b) {
    return a.Id11 == b.Id11 && a.Id18 == b.Id18 && a.Id29 == b.Id29 && a.DLC == b.DLC && a.RTR == b.RTR &&
           a.Extended == b.Extended && std::memcmp(a.Data, b.Data, sizeof a.Data) == 0 && a.Hour == b.Hour &&
           a.Minute == b.Minute && a.Second == b.Second && a.Millisecond == b.Millisecond &&
           a.TimeStamp == b.TimeStamp && a.Reserved == b.Reserved;
}

// Sends one frame with each send function and checks the record that GetCANMessage hands back. The
// queue is emptied after every case, so each case sees only its own record.
TEST_F(Brivel, EachSendFunctionQueuesItsIdentifierFields) {
    CANMsg whole{};
    whole.Id11 = 0x7FF;
    whole.Id18 = 0x3FFFF;
    whole.Id29 = 0x1FFFFFFF;
    whole.Extended = 1;
    whole.RTR = 1;
    // Every other field of this record is also set to a non-zero value, so the last case proves
    // that SendCANMessage copies the whole record with time-stamp mode off.
    whole.DLC = 12;  // kept, not limited to 8
    std::memcpy(whole.Data, kData, 8);
    whole.Hour = 1;
    whole.Minute = 2;
    whole.Second = 3;
    whole.Millisecond = 4;
    whole.TimeStamp = 0xCAFE;
    whole.Reserved = 0xDEADBEEF;

    struct Case {
        const char* what;
        // Each case takes the full record but only the SendCANMessage case passes it on; the
        // others call their own send function with fixed arguments.
        bool (*send)(const CANMsg&);
        CANMsg expected;
    };
    // Builds an expected record with zero time fields and zero Reserved. When data is false, the
    // payload stays all zero, as it does for a record whose sender copied no data.
    auto make = [](uint8_t ext, uint16_t id11, uint32_t id18, uint32_t id29, uint8_t rtr, uint8_t dlc,
                   bool data) {
        CANMsg m{};
        m.Extended = ext;
        m.Id11 = id11;
        m.Id18 = id18;
        m.Id29 = id29;
        m.RTR = rtr;
        m.DLC = dlc;
        if (data) std::memcpy(m.Data, kData, 8);
        return m;
    };
    // Worked values: 0x1F123 cast to 16 bits is 0xF123, and (1 << 18) + 0x123 is 0x40123. For
    // 0xFFFFFFFF, the parts are 0x7FF and 0x3FFFF, and GetCANMessage rebuilds Id29 from them as
    // 0x1FFFFFFF instead of keeping the raw value.
    const Case cases[] = {
        {"standard, all 8 bytes whatever the DLC",
         [](const CANMsg&) { return BRIVEL_SendStandardMessage(0x123, 0, 2, kData); },
         make(0, 0x123, 0, 0x123, 0, 2, true)},
        {"standard identifier taken as 16 bits",
         [](const CANMsg&) { return BRIVEL_SendStandardMessage(0x1F123, 1, 0, kData); },
         make(0, 0xF123, 0, 0xF123, 1, 0, true)},
        {"extended from parts",
         [](const CANMsg&) { return BRIVEL_SendExtendedMessage(1, 0x123, 0, 8, kData); },
         make(1, 1, 0x123, 0x40123, 0, 8, true)},
        {"extended from parts, DLC above 8",
         [](const CANMsg&) { return BRIVEL_SendExtendedMessage(0x7FF, 0x3FFFF, 1, 15, kData); },
         make(1, 0x7FF, 0x3FFFF, 0x1FFFFFFF, 1, 15, true)},
        {"extended from 29 bits",
         [](const CANMsg&) { return BRIVEL_SendExtendedMessage29(0x40123, 0, 3, kData); },
         make(1, 1, 0x123, 0x40123, 0, 3, true)},
        {"extended 29, bits above 28 ignored by the parts",
         [](const CANMsg&) { return BRIVEL_SendExtendedMessage29(0xFFFFFFFF, 0, 8, kData); },
         make(1, 0x7FF, 0x3FFFF, 0x1FFFFFFF, 0, 8, true)},
        {"register message is an empty record",
         [](const CANMsg&) { return BRIVEL_SendRegisterMessage(kData); }, make(0, 0, 0, 0, 0, 0, false)},
        {"null data pointer gives zero bytes",
         [](const CANMsg&) { return BRIVEL_SendStandardMessage(0x7, 1, 0, nullptr); },
         make(0, 7, 0, 7, 1, 0, false)},
        {"whole record copied, Reserved and TimeStamp included",
         [](const CANMsg& m) { return BRIVEL_SendCANMessage(m); }, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.send(whole));
        EXPECT_EQ(BRIVEL_GetRXBufferLength(), 1u);
        // The pattern is there so that a field GetCANMessage failed to overwrite would still read
        // 0xA5 and fail SameFields.
        CANMsg got = Filled(0xA5);
        ASSERT_TRUE(BRIVEL_GetCANMessage(&got));
        EXPECT_TRUE(SameFields(got, c.expected));
        EXPECT_EQ(got.Id11, c.expected.Id11);
        EXPECT_EQ(got.Id18, c.expected.Id18);
        EXPECT_EQ(got.Id29, c.expected.Id29);
        EXPECT_EQ(got.DLC, c.expected.DLC);
        // The length drops back to zero, so the next case's send lands in an empty queue.
        EXPECT_EQ(BRIVEL_GetRXBufferLength(), 0u);
    }
}

// GetCANMessage does not trust a stored Id29. For a standard record it clears Id18 and reports
// Id11, so 0x999 becomes 0x123. For an extended record it joins the parts, so 2 and 0x40000 give
// (2 << 18) + 0x40000 = 0xC0000.
TEST_F(Brivel, GetCANMessageDerivesId29AndClearsId18OfStandardFrames) {
    CANMsg standard{};
    standard.Id11 = 0x123;
    standard.Id18 = 0x55;    // meaningless for a standard frame
    standard.Id29 = 0x999;  // inconsistent on purpose
    CANMsg extended{};
    extended.Extended = 1;
    extended.Id11 = 2;
    extended.Id18 = 0x40000;  // not masked: carries into Id11's range
    extended.Id29 = 7;
    ASSERT_TRUE(BRIVEL_SendCANMessage(standard));
    ASSERT_TRUE(BRIVEL_SendCANMessage(extended));

    CANMsg got{};
    ASSERT_TRUE(BRIVEL_GetCANMessage(&got));
    EXPECT_EQ(got.Id11, 0x123);
    EXPECT_EQ(got.Id18, 0u);
    EXPECT_EQ(got.Id29, 0x123u);
    ASSERT_TRUE(BRIVEL_GetCANMessage(&got));
    EXPECT_EQ(got.Id18, 0x40000u);
    EXPECT_EQ(got.Id29, (2u << 18) + 0x40000u);
}

// The two receivers report the identifier by the record's Extended flag. An extended record
// reports its joined parts, while a standard record reports Id11 and, from GetMessage11_18, an
// Id18 of zero.
TEST_F(Brivel, SplitReceiversReportIdentifierAsRecordKindSays) {
    CANMsg standard{};
    standard.Id11 = 0x123;
    standard.Id29 = 0x999;  // the receivers go by Id11, not by a stale Id29
    ASSERT_TRUE(BRIVEL_SendExtendedMessage29(0x40123, 1, 12, kData));
    ASSERT_TRUE(BRIVEL_SendCANMessage(standard));
    ASSERT_TRUE(BRIVEL_SendExtendedMessage29(0x1ABCDEF, 0, 8, kData));
    ASSERT_TRUE(BRIVEL_SendStandardMessage(0x7FF, 1, 0, kData));

    // The outputs start at 9, so the expected values of 1, 0 and 12 can only have come from the
    // receives.
    uint8_t ext = 9, rtr = 9, dlc = 9, data[8] = {};
    uint32_t id29 = 0;
    ASSERT_TRUE(BRIVEL_GetMessage29(&ext, &id29, &rtr, &dlc, data));
    EXPECT_EQ(ext, 1);
    EXPECT_EQ(id29, 0x40123u);
    EXPECT_EQ(rtr, 1);
    EXPECT_EQ(dlc, 12);
    EXPECT_EQ(std::memcmp(data, kData, 8), 0);
    ASSERT_TRUE(BRIVEL_GetMessage29(&ext, &id29, &rtr, &dlc, data));
    EXPECT_EQ(ext, 0);
    EXPECT_EQ(id29, 0x123u);  // a standard record gives its 11-bit identifier

    uint16_t id11 = 0;
    uint32_t id18 = 0;
    ASSERT_TRUE(BRIVEL_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, data));
    EXPECT_EQ(ext, 1);
    // Worked split: 0x1ABCDEF shifted right by 18 is 0x6A, and its low 18 bits are 0x3CDEF; (0x6A
    // << 18) + 0x3CDEF gives 0x1ABCDEF back.
    EXPECT_EQ(id11, 0x1ABCDEF >> 18);
    EXPECT_EQ(id18, 0x1ABCDEFu & 0x3FFFF);
    EXPECT_EQ(dlc, 8);
    ASSERT_TRUE(BRIVEL_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, data));
    EXPECT_EQ(ext, 0);
    EXPECT_EQ(id11, 0x7FF);
    EXPECT_EQ(id18, 0u);
    EXPECT_EQ(rtr, 1);
    EXPECT_EQ(dlc, 0);
}

// Seven frames are sent, one or more per send function, and taken by rotating through the three
// receive functions. One queue serves them all, so the identifiers come back in sending order.
TEST_F(Brivel, FramesComeBackInSendingOrderAcrossAllFunctions) {
    CANMsg whole{};
    whole.Id11 = 5;
    whole.Id29 = 5;
    // Sent with every send function in turn, taken with every receive function in turn.
    const uint32_t expectedIds[] = {1, 2, (3u << 18) + 4, 0x50006, 0, 5, 7};
    ASSERT_TRUE(BRIVEL_SendStandardMessage(1, 0, 1, kData));
    ASSERT_TRUE(BRIVEL_SendStandardMessage(2, 0, 1, kData));
    ASSERT_TRUE(BRIVEL_SendExtendedMessage(3, 4, 0, 1, kData));
    ASSERT_TRUE(BRIVEL_SendExtendedMessage29(0x50006, 0, 1, kData));
    ASSERT_TRUE(BRIVEL_SendRegisterMessage(nullptr));
    ASSERT_TRUE(BRIVEL_SendCANMessage(whole));
    ASSERT_TRUE(BRIVEL_SendStandardMessage(7, 0, 1, kData));
    ASSERT_EQ(BRIVEL_GetRXBufferLength(), 7u);

    std::vector<uint32_t> ids;
    // With i % 3 the takes go GetCANMessage, GetMessage29, GetMessage11_18 and round again; the
    // loop ends when the count reaches zero, after seven takes.
    for (int i = 0; BRIVEL_GetRXBufferLength() > 0; ++i) {
        uint8_t ext, rtr, dlc, data[8];
        uint32_t id29;
        uint16_t id11;
        CANMsg m{};
        switch (i % 3) {
            case 0:
                ASSERT_TRUE(BRIVEL_GetCANMessage(&m));
                ids.push_back(m.Id29);
                break;
            case 1:
                ASSERT_TRUE(BRIVEL_GetMessage29(&ext, &id29, &rtr, &dlc, data));
                ids.push_back(id29);
                break;
            default:
                uint32_t id18;
                ASSERT_TRUE(BRIVEL_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, data));
                // Joins an extended frame's parts into one 29-bit number, so every receive
                // function's result can go in the same list.
                ids.push_back(ext ? (uint32_t{id11} << 18) + id18 : id11);
        }
    }
    EXPECT_EQ(ids, std::vector<uint32_t>(std::begin(expectedIds), std::end(expectedIds)));
}

// On an empty queue, every receive returns false before writing any output. The byte comparison
// also covers the record's padding.
TEST_F(Brivel, ReceivesOnEmptyQueueReturnFalseAndWriteNothing) {
    CANMsg m = Filled(0x5A);
    const CANMsg before = m;
    EXPECT_FALSE(BRIVEL_GetCANMessage(&m));
    EXPECT_TRUE(SameBytes(m, before));

    uint8_t ext = 0xEE, rtr = 0xEE, dlc = 0xEE, data[8];
    std::memset(data, 0xEE, 8);
    uint16_t id11 = 0xEEEE;
    uint32_t id18 = 0xEEEEEEEE, id29 = 0xEEEEEEEE;
    EXPECT_FALSE(BRIVEL_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, data));
    EXPECT_FALSE(BRIVEL_GetMessage29(&ext, &id29, &rtr, &dlc, data));
    EXPECT_EQ(ext, 0xEE);
    EXPECT_EQ(rtr, 0xEE);
    EXPECT_EQ(dlc, 0xEE);
    EXPECT_EQ(id11, 0xEEEE);
    EXPECT_EQ(id18, 0xEEEEEEEEu);
    EXPECT_EQ(id29, 0xEEEEEEEEu);
    for (uint8_t b : data) EXPECT_EQ(b, 0xEE);
}

// Each receive checks all its output pointers before taking a record. A null output therefore
// returns false and leaves the single frame for the complete call that follows.
TEST_F(Brivel, MissingOutputLeavesTheFrameQueued) {
    ASSERT_TRUE(BRIVEL_SendStandardMessage(0x42, 0, 1, kData));
    uint8_t ext, rtr, dlc, data[8];
    uint32_t id29;
    EXPECT_FALSE(BRIVEL_GetCANMessage(nullptr));
    EXPECT_FALSE(BRIVEL_GetMessage29(&ext, &id29, &rtr, nullptr, data));
    EXPECT_FALSE(BRIVEL_GetMessage11_18(&ext, nullptr, nullptr, &rtr, &dlc, data));
    ASSERT_EQ(BRIVEL_GetRXBufferLength(), 1u);
    ASSERT_TRUE(BRIVEL_GetMessage29(&ext, &id29, &rtr, &dlc, data));
    EXPECT_EQ(id29, 0x42u);
}

// Send callback observations; plain data because the callback is a plain function.
std::vector<CANMsg> gSeen;
uint32_t gQueuedWhenCalled = 0;

// Stores a copy of the frame and the queue length as seen from inside the callback. It then writes
// to the frame it was given, to show that the write never reaches the queued copy.
void RecordingCallback(const CANMsg* msg) {
    gSeen.push_back(*msg);
    gQueuedWhenCalled = BRIVEL_GetRXBufferLength();
    // The callback gets the caller's frame (a non-const object); changing it must not reach
    // the queued copy.
    const_cast<CANMsg*>(msg)->Data[0] = 0xFF;
}

// Only SendCANMessage invokes the send callback. It does so after building the queued copy and
// before appending it.
TEST_F(Brivel, SendCallbackSeesCallersFrameBeforeItIsQueued) {
    gSeen.clear();
    NUVARO_RegisterSendCallback(&RecordingCallback);
    ASSERT_TRUE(BRIVEL_SendStandardMessage(1, 0, 8, kData));  // only SendCANMessage calls it
    ASSERT_TRUE(BRIVEL_SendExtendedMessage(1, 2, 0, 8, kData));
    ASSERT_TRUE(BRIVEL_SendExtendedMessage29(3, 0, 8, kData));
    ASSERT_TRUE(BRIVEL_SendRegisterMessage(kData));
    EXPECT_TRUE(gSeen.empty());

    CANMsg sent{};
    sent.Id11 = 0x321;
    sent.Id29 = 0x321;
    sent.DLC = 1;
    sent.Data[0] = 0x01;
    sent.TimeStamp = 77;
    sent.Hour = 23;
    BRIVEL_SetTimeStampMode(true);
    ASSERT_TRUE(BRIVEL_SendCANMessage(sent));
    ASSERT_EQ(gSeen.size(), 1u);
    // Four records from the earlier sends are queued. A count of 4, not 5, shows that the fifth
    // record was not yet receivable when the callback ran.
    EXPECT_EQ(gQueuedWhenCalled, 4u);  // not yet receivable while the callback runs
    // Time-stamp mode is on, yet the callback sees TimeStamp 77 and Hour 23 unchanged. Only the
    // queued copy is stamped.
    EXPECT_TRUE(SameFields(gSeen[0], sent)) << "callback sees no time stamp of the copy";

    NUVARO_RegisterSendCallback(nullptr);
    // With the callback unregistered, the send still succeeds and nothing more is recorded.
    ASSERT_TRUE(BRIVEL_SendCANMessage(sent));
    EXPECT_EQ(gSeen.size(), 1u);

    BRIVEL_ClearBuffers();
    EXPECT_EQ(BRIVEL_GetRXBufferLength(), 0u);
    NUVARO_RegisterSendCallback(&RecordingCallback);
    ASSERT_TRUE(BRIVEL_SendCANMessage(sent));
    CANMsg got{};
    ASSERT_TRUE(BRIVEL_GetCANMessage(&got));
    // The callback set Data[0] to 0xFF on the caller's frame, but the queued copy still holds
    // 0x01.
    EXPECT_EQ(got.Data[0], 0x01);
}

// Minutes since midnight, so two local times can be compared modulo 1440.
uint32_t MinuteOfDay(uint16_t hour, uint16_t minute) { return hour * 60u + minute; }

TEST_F(Brivel, TimeStampModeStampsEverySendWithLocalTime) {
    CANMsg sent{};
    sent.Hour = 99;
    sent.Minute = 99;
    sent.Second = 99;
    sent.Millisecond = 9999;
    sent.TimeStamp = 1234;

    // Time-stamp mode starts off because BRIVEL_Open clears it, so the 99s and TimeStamp 1234 come
    // back as sent.
    ASSERT_TRUE(BRIVEL_SendCANMessage(sent));  // off after open: copied as is
    CANMsg got{};
    ASSERT_TRUE(BRIVEL_GetCANMessage(&got));
    EXPECT_EQ(got.Hour, 99);
    EXPECT_EQ(got.TimeStamp, 1234u);

    const std::time_t t0 = std::time(nullptr);
    const std::tm before = *std::localtime(&t0);  // the test's only thread that asks
    BRIVEL_SetTimeStampMode(true);
    ASSERT_TRUE(BRIVEL_SendCANMessage(sent));
    ASSERT_TRUE(BRIVEL_SendStandardMessage(1, 0, 0, kData));
    ASSERT_TRUE(BRIVEL_SendRegisterMessage(nullptr));
    // Three sends in time-stamp mode, by SendCANMessage, SendStandardMessage and
    // SendRegisterMessage, each get a local time. Each result is checked against the valid ranges
    // and against the time read just before.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(BRIVEL_GetCANMessage(&got));
        EXPECT_LT(got.Hour, 24);
        EXPECT_LT(got.Minute, 60);
        // A Second value of 60 is allowed, as a leap second.
        EXPECT_LT(got.Second, 61);
        EXPECT_LT(got.Millisecond, 1000);
        // Within a minute of the local time taken just before (also across midnight).
        const uint32_t diff =
            (MinuteOfDay(got.Hour, got.Minute) + 1440 - MinuteOfDay(before.tm_hour, before.tm_min)) % 1440;
        // Worked wrap: with before = 23:59 and got = 00:00, (0 + 1440 - 1439) % 1440 = 1, which
        // passes. A stamp from before the reading would give 1439.
        EXPECT_LE(diff, 1u);
        // SendCANMessage zeroes TimeStamp when it stamps, and the other sends start from a zeroed
        // record, so all three read 0.
        EXPECT_EQ(got.TimeStamp, 0u);
    }

    // Reopening switches the mode off again.
    ASSERT_TRUE(BRIVEL_Open());
    ASSERT_TRUE(BRIVEL_SendCANMessage(sent));
    ASSERT_TRUE(BRIVEL_GetCANMessage(&got));
    EXPECT_EQ(got.Hour, 99);
}

// With a frame queued, WaitForRxMessage returns true from the count alone, without waiting on or
// clearing the event. That is why two calls in a row both return at once.
TEST_F(Brivel, WaitReturnsAtOnceWithAFrameAndTimesOutWhenIdle) {
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(BRIVEL_SendStandardMessage(1, 0, 0, kData));
    auto start = Clock::now();
    EXPECT_TRUE(BRIVEL_WaitForRxMessage(100));
    EXPECT_TRUE(BRIVEL_WaitForRxMessage(100));  // the count decides, the event is untouched
    EXPECT_LT(Clock::now() - start, 5s);

    // Draining by receive leaves the event set: one more true, then the wait runs out.
    CANMsg m{};
    ASSERT_TRUE(BRIVEL_GetCANMessage(&m));
    // TakeOldest does not touch the event, which the append set. This zero-timeout wait consumes
    // it and returns true; the wait after it finds the event clear and runs the full 100 ms.
    EXPECT_TRUE(BRIVEL_WaitForRxMessage(0));
    start = Clock::now();
    EXPECT_FALSE(BRIVEL_WaitForRxMessage(100));
    // The 10 ms below the timeout allow for timer granularity.
    EXPECT_GE(Clock::now() - start, 90ms);
}

// The waiter most likely sleeps on the event before the send, so the append's Set is what wakes
// it. If the send comes first, the count returns true anyway.
TEST_F(Brivel, WaitWakesOnSendFromAnotherThread) {
    std::thread sender([] {
        std::this_thread::sleep_for(50ms);
        BRIVEL_SendStandardMessage(0x10, 0, 0, kData);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(BRIVEL_WaitForRxMessage(30000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    sender.join();
    CANMsg m{};
    EXPECT_TRUE(BRIVEL_GetCANMessage(&m));
    EXPECT_EQ(m.Id11, 0x10);
}

// Close empties the queue and marks it closed. A second close repeats that on an already empty
// queue, and a wait on a closed queue returns false at once.
TEST_F(Brivel, CloseDiscardsFramesAndRefusesSendsUntilReopened) {
    ASSERT_TRUE(BRIVEL_SendStandardMessage(1, 0, 0, kData));
    ASSERT_TRUE(BRIVEL_SendStandardMessage(2, 0, 0, kData));
    EXPECT_TRUE(BRIVEL_Close());
    EXPECT_TRUE(BRIVEL_Close());  // a second close does nothing
    EXPECT_EQ(BRIVEL_GetRXBufferLength(), 0u);
    EXPECT_FALSE(BRIVEL_WaitForRxMessage(0));

    CANMsg m{};
    // Appends are refused while closed, so every send returns false until the next Open.
    EXPECT_FALSE(BRIVEL_SendCANMessage(m));
    EXPECT_FALSE(BRIVEL_SendStandardMessage(3, 0, 0, kData));
    EXPECT_FALSE(BRIVEL_GetCANMessage(&m));

    ASSERT_TRUE(BRIVEL_Open());
    EXPECT_EQ(BRIVEL_GetRXBufferLength(), 0u);
    ASSERT_TRUE(BRIVEL_SendStandardMessage(4, 0, 0, kData));
    // A second Open discards the frame queued after the first one.
    ASSERT_TRUE(BRIVEL_Open());  // opening again starts empty
    EXPECT_EQ(BRIVEL_GetRXBufferLength(), 0u);
    EXPECT_FALSE(BRIVEL_WaitForRxMessage(0));
}

// Fills the queue to BRIVEL_QUEUE_LIMIT with standard records whose Id11 is 0. GetCANMessage later
// rewrites Id29 from Id11, so the first record read back has Id11 0.
TEST_F(Brivel, FullQueueRefusesSendsAndKeepsWhatItTookInOrder) {
    CANMsg m{};
    for (uint32_t i = 0; i < BRIVEL_QUEUE_LIMIT; ++i) {
        m.Id29 = i;
        ASSERT_TRUE(BRIVEL_SendCANMessage(m)) << i;
    }
    EXPECT_EQ(BRIVEL_GetRXBufferLength(), BRIVEL_QUEUE_LIMIT);
    // Every send function is refused, and nothing it carried is queued.
    EXPECT_FALSE(BRIVEL_SendCANMessage(m));
    EXPECT_FALSE(BRIVEL_SendStandardMessage(1, 0, 0, kData));
    EXPECT_FALSE(BRIVEL_SendExtendedMessage(1, 2, 0, 0, kData));
    EXPECT_FALSE(BRIVEL_SendExtendedMessage29(1, 0, 0, kData));
    // Even a register message, which carries no data, is refused on a full queue.
    EXPECT_FALSE(BRIVEL_SendRegisterMessage(kData));
    EXPECT_EQ(BRIVEL_GetRXBufferLength(), BRIVEL_QUEUE_LIMIT);

    // Taking one makes room for one more, which goes to the back.
    CANMsg got{};
    ASSERT_TRUE(BRIVEL_GetCANMessage(&got));
    EXPECT_EQ(got.Id11, 0);
    ASSERT_TRUE(BRIVEL_SendStandardMessage(0x77, 0, 0, kData));
    // One take made room for one send, so 0x77 fills the queue again and 0x78 is refused.
    EXPECT_FALSE(BRIVEL_SendStandardMessage(0x78, 0, 0, kData));
    BRIVEL_ClearBuffers();
    EXPECT_EQ(BRIVEL_GetRXBufferLength(), 0u);
    EXPECT_FALSE(BRIVEL_GetCANMessage(&got));
    // Clearing leaves the queue open, so sends are accepted again at once.
    EXPECT_TRUE(BRIVEL_SendStandardMessage(0x79, 0, 0, kData));
}

// Three readers wait with the largest timeout. Close wakes one through the auto-reset event, and
// each woken reader passes the wake on until all three return false.
TEST_F(Brivel, CloseReleasesEveryReaderWaitingWithoutLimit) {
    constexpr int kReaders = 3;
    std::vector<std::future<bool>> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.push_back(std::async(std::launch::async, [] { return BRIVEL_WaitForRxMessage(0xFFFFFFFF); }));
    // A reader that registers only after the close finds the queue closed and returns false at
    // once, so the result holds without this sleep.
    std::this_thread::sleep_for(100ms);  // lets them go to sleep; not needed for the result
    BRIVEL_Close();
    bool released = true;
    for (auto& r : readers) released = released && r.wait_for(20s) == std::future_status::ready;
    // If a reader is still stuck, reopening and sending one frame per reader wakes it. The
    // futures' destructors would otherwise block and the test could not report.
    if (!released) {
        // Frames wake what the close left waiting, so the test ends and reports.
        BRIVEL_Open();
        for (int i = 0; i < kReaders; ++i) BRIVEL_SendStandardMessage(1, 0, 0, kData);
    }
    ASSERT_TRUE(released) << "a reader still waits after the close";
    for (auto& r : readers) EXPECT_FALSE(r.get());
    // Reopened, the adapter waits and wakes as before.
    ASSERT_TRUE(BRIVEL_Open());
    // With every released reader gone, Open clears the event. A short wait therefore times out
    // instead of returning on a wake left from the close.
    EXPECT_FALSE(BRIVEL_WaitForRxMessage(20));
    auto reader = std::async(std::launch::async, [] { return BRIVEL_WaitForRxMessage(0xFFFFFFFF); });
    // The send may come before or after the reader starts waiting; either way the reader sees the
    // count or the set event and returns true.
    ASSERT_TRUE(BRIVEL_SendStandardMessage(1, 0, 0, kData));
    ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(reader.get());
}

// These controller queries return zero whatever the enable calls and however many frames are
// queued.
TEST_F(Brivel, ControllerQueriesReportNothing) {
    BRIVEL_EnableReadREC(true);
    BRIVEL_EnableReadTEC(true);
    ASSERT_TRUE(BRIVEL_SendStandardMessage(1, 0, 0, kData));
    EXPECT_EQ(BRIVEL_GetTXBufferLength(), 0u);
    EXPECT_EQ(BRIVEL_GetRST(), 0u);
    EXPECT_EQ(BRIVEL_GetREC(), 0);
    EXPECT_EQ(BRIVEL_GetTEC(), 0);
}

}  // namespace
