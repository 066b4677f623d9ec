// The callback-driven adapter through its exports: slot registration, open/close results and
// the binding of the NUVARO pointers, the forwarding rules and the fixed answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/testing/DispatchReset.h"
#include "core/testing/MosketSlots.h"
#include "nuvarolink/Callbacks.h"
#include "nuvarolink/Dispatch.h"
#include "nuvarolink/Mosket.h"

namespace {

// What the registered test functions saw; plain data because they are plain functions.
struct Calls {
    // The registered functions are plain function pointers with no captures, so they record what
    // they saw in this global. SetUp replaces it before each test.
    std::vector<uint32_t> initArgs;
    // Init returns this value; setting it to 0 makes the open fail.
    uint8_t initResult = 1;
    int closes = 0;
    std::vector<CANMsg> sent;
    std::vector<uint32_t> waits;
    int callbacks = 0;
};
Calls gCalls;

uint8_t Init(uint32_t arg) {
    gCalls.initArgs.push_back(arg);
    return gCalls.initResult;
}
void Close() { ++gCalls.closes; }
void Send(CANMsg msg) { gCalls.sent.push_back(msg); }
// Reports a frame and writes 0x55 into both identifier fields, so a test can tell the frame came
// from this slot.
uint8_t Receive(CANMsg* msg) {
    msg->Id11 = 0x55;
    msg->Id29 = 0x55;
    return 1;
}
uint8_t ReceiveNothing(CANMsg*) { return 0; }
// Returns at once, so a sliced long wait sees the slice end early and gives up after one slice.
void Wait(uint32_t timeout) { gCalls.waits.push_back(timeout); }
uint32_t RxLength() { return 17; }
uint32_t TxLength() { return 4; }
uint8_t Rec() { return 96; }
uint8_t Tec() { return 128; }
void Error() {}

// Changes the frame the way a logging or patching callback would.
void PatchingCallback(const CANMsg* msg) {
    ++gCalls.callbacks;
    // The cast is allowed here because MOSKET_SendCANMessage passes a pointer to its own by-value
    // copy, not to the caller's frame.
    const_cast<CANMsg*>(msg)->Data[0] = 0xAB;
}

using nuvarolink::test_support::ClearMosketSlots;

class Mosket : public ::testing::Test {
protected:
    // Empty slots and unprepared dispatch pointers in SetUp and in TearDown mean each test starts
    // as the library does when it is loaded. Nothing registered here reaches later tests.
    void SetUp() override {
        gCalls = Calls{};
        ClearMosketSlots();
        nuvarolink::test_support::ResetDispatchToUnprepared();
    }
    void TearDown() override {
        ClearMosketSlots();
        nuvarolink::test_support::ResetDispatchToUnprepared();
    }
};

// MOSKET_Open has no parameters for the two length slots, so they stay empty.
bool OpenAll(uint32_t arg, MosketInitFnc init) {
    return MOSKET_Open(arg, &Error, init, &Close, &Send, &Receive, &Wait, &Rec, &Tec);
}

TEST_F(Mosket, OpenCallsInitWithItsArgumentAndBindsTheDispatchPointers) {
    ASSERT_TRUE(OpenAll(250, &Init));
    EXPECT_EQ(gCalls.initArgs, std::vector<uint32_t>{250});

    CANMsg msg{};
    msg.Id11 = 0x123;
    msg.Id29 = 0x123;
    ASSERT_NE(NUVARO_SendCANMessage, nullptr);
    EXPECT_TRUE(NUVARO_SendCANMessage(msg));
    ASSERT_EQ(gCalls.sent.size(), 1u);
    EXPECT_EQ(gCalls.sent[0].Id11, 0x123);

    CANMsg got{};
    EXPECT_TRUE(NUVARO_GetCANMessage(&got));
    EXPECT_EQ(got.Id11, 0x55);
    EXPECT_EQ(NUVARO_GetREC(), 96);
    EXPECT_EQ(NUVARO_GetTEC(), 128);
    // The rxLength slot is empty, so the query answers 0 rather than failing.
    EXPECT_EQ(NUVARO_GetRXBufferLength(), 0u);  // Open leaves the length slots alone
    // 5 ms is within one 100 ms slice, so the program's wait gets the timeout unchanged, and the
    // result is false.
    EXPECT_FALSE(NUVARO_WaitForRxMessage(5));
    EXPECT_EQ(gCalls.waits, std::vector<uint32_t>{5});
    const uint8_t data[8] = {};
    EXPECT_FALSE(NUVARO_SendStandardMessage(1, 0, 0, data));  // not forwarded, not sent
    EXPECT_EQ(gCalls.sent.size(), 1u);
}

TEST_F(Mosket, FailedOpenStoresSlotsButLeavesDispatchPointersAlone) {
    struct Case {
        const char* what;
        MosketInitFnc init;
        uint8_t initResult;
    };
    // These cover the two ways OpenWith fails: a null init slot, and an init function that returns
    // 0.
    const Case cases[] = {{"no init function", nullptr, 1}, {"init returns 0", &Init, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nuvarolink::test_support::ResetDispatchToUnprepared();
        gCalls = Calls{};
        gCalls.initResult = c.initResult;
        EXPECT_FALSE(OpenAll(1, c.init));
        EXPECT_EQ(NUVARO_SendCANMessage, nullptr);
        EXPECT_EQ(NUVARO_WaitForRxMessage, nullptr);
        // The slots were stored all the same.
        EXPECT_TRUE(MOSKET_SendCANMessage(CANMsg{}));
        EXPECT_EQ(gCalls.sent.size(), 1u);
        EXPECT_EQ(MOSKET_GetTEC(), 128);
        // The close slot was stored even though the open failed, so the close finds a function to
        // call.
        EXPECT_TRUE(MOSKET_Close());
    }
}

TEST_F(Mosket, OpenExtUsesTheRegisteredInitFunction) {
    // Open_Ext registers nothing itself; it runs whatever the init slot holds at that moment.
    EXPECT_FALSE(MOSKET_Open_Ext(125));  // nothing registered
    gCalls.initResult = 0;
    MOSKET_SetInitFnc(&Init);
    EXPECT_FALSE(MOSKET_Open_Ext(125));
    EXPECT_EQ(NUVARO_GetCANMessage, nullptr);

    gCalls.initResult = 1;
    MOSKET_SetReceiveFnc(&ReceiveNothing);
    EXPECT_TRUE(MOSKET_Open_Ext(500));
    // The failed open also called Init, so both arguments are recorded.
    EXPECT_EQ(gCalls.initArgs, (std::vector<uint32_t>{125, 500}));
    CANMsg got{};
    ASSERT_NE(NUVARO_GetCANMessage, nullptr);
    EXPECT_FALSE(NUVARO_GetCANMessage(&got));  // the receive slot's answer, passed on
}

TEST_F(Mosket, CloseCallsTheCloseFunctionAndKeepsTheSlots) {
    // With the close slot empty there is nothing to call, so the close reports false.
    EXPECT_FALSE(MOSKET_Close());
    ASSERT_TRUE(OpenAll(0, &Init));
    EXPECT_TRUE(MOSKET_Close());
    // A second close also reaches the program's close function. Closing neither clears the slots
    // nor unbinds the dispatch pointers.
    EXPECT_TRUE(MOSKET_Close());
    EXPECT_EQ(gCalls.closes, 2);
    EXPECT_TRUE(MOSKET_SendCANMessage(CANMsg{}));
    EXPECT_EQ(gCalls.sent.size(), 1u);
}

TEST_F(Mosket, SendPassesTheCallbacksChangesOnAndNeedsASendFunction) {
    NUVARO_RegisterSendCallback(&PatchingCallback);
    CANMsg msg{};
    msg.Data[0] = 0x01;
    // With no send function, the call returns before the callback runs.
    EXPECT_FALSE(MOSKET_SendCANMessage(msg));
    EXPECT_EQ(gCalls.callbacks, 0) << "nothing is called without a send function";

    MOSKET_SetSendFnc(&Send);
    EXPECT_TRUE(MOSKET_SendCANMessage(msg));
    EXPECT_EQ(gCalls.callbacks, 1);
    ASSERT_EQ(gCalls.sent.size(), 1u);
    EXPECT_EQ(gCalls.sent[0].Data[0], 0xAB);
    // msg is passed by value, so the callback's patch changes only the copy.
    EXPECT_EQ(msg.Data[0], 0x01) << "the caller's record is never touched";

    NUVARO_RegisterSendCallback(nullptr);
    // With the callback removed, the frame goes to the send function as the caller gave it.
    EXPECT_TRUE(MOSKET_SendCANMessage(msg));
    ASSERT_EQ(gCalls.sent.size(), 2u);
    EXPECT_EQ(gCalls.sent[1].Data[0], 0x01);
}

TEST_F(Mosket, ForwardedQueriesGiveZeroOrFalseWithEmptySlots) {
    CANMsg got{};
    EXPECT_FALSE(MOSKET_GetCANMessage(&got));
    EXPECT_EQ(MOSKET_GetRXBufferLength(), 0u);
    EXPECT_EQ(MOSKET_GetTXBufferLength(), 0u);
    EXPECT_EQ(MOSKET_GetREC(), 0);
    EXPECT_EQ(MOSKET_GetTEC(), 0);
    // With the wait slot empty, the call returns false without waiting.
    EXPECT_FALSE(MOSKET_WaitForRxMessage(10));

    MOSKET_SetRxLengthFnc(&RxLength);
    MOSKET_SetTxLengthFnc(&TxLength);
    MOSKET_SetRECFnc(&Rec);
    MOSKET_SetTECFnc(&Tec);
    MOSKET_SetReceiveFnc(&Receive);
    MOSKET_SetWaitForMessageFnc(&Wait);
    EXPECT_TRUE(MOSKET_GetCANMessage(&got));
    EXPECT_EQ(got.Id29, 0x55u);
    EXPECT_EQ(MOSKET_GetRXBufferLength(), 17u);
    EXPECT_EQ(MOSKET_GetTXBufferLength(), 4u);
    EXPECT_EQ(MOSKET_GetREC(), 96);
    EXPECT_EQ(MOSKET_GetTEC(), 128);
    // The wait runs, but its answer is never "a message is there".
    EXPECT_FALSE(MOSKET_WaitForRxMessage(1000));
    // A long wait reaches the program in slices; this one came back at once (a frame).
    EXPECT_EQ(gCalls.waits, std::vector<uint32_t>{100});
    // GetRST always answers 0; no slot is involved.
    EXPECT_EQ(MOSKET_GetRST(), 0u);
}

TEST_F(Mosket, OperationsThatAreNotForwardedReportFalseAndTouchNothing) {
    MOSKET_SetSendFnc(&Send);
    MOSKET_SetReceiveFnc(&Receive);
    NUVARO_RegisterSendCallback(&PatchingCallback);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(MOSKET_SendStandardMessage(0x123, 0, 8, data));
    EXPECT_FALSE(MOSKET_SendExtendedMessage(1, 2, 0, 8, data));
    EXPECT_FALSE(MOSKET_SendExtendedMessage29(0x40123, 0, 8, data));
    EXPECT_FALSE(MOSKET_SendRegisterMessage(data));
    EXPECT_TRUE(gCalls.sent.empty());
    EXPECT_EQ(gCalls.callbacks, 0);

    // Every output starts at 7, so the checks below show that the stubs write nothing.
    uint8_t ext = 7, rtr = 7, dlc = 7, bytes[8] = {7};
    uint16_t id11 = 7;
    uint32_t id18 = 7, id29 = 7;
    EXPECT_FALSE(MOSKET_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, bytes));
    EXPECT_FALSE(MOSKET_GetMessage29(&ext, &id29, &rtr, &dlc, bytes));
    EXPECT_EQ(id11, 7);
    EXPECT_EQ(id29, 7u);
    MOSKET_ClearBuffers();
    MOSKET_SetTimeStampMode(true);
    MOSKET_EnableReadREC(true);
    MOSKET_EnableReadTEC(true);
}

}  // namespace

namespace {

// A program's wait that sleeps until its time is up or the test lets it go, and does not notice
// the program's own close.
struct DeafWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool letGo = false;
    int calls = 0;
};
DeafWait gDeaf;

void WaitDeafly(uint32_t timeoutMs) {
    std::unique_lock lock(gDeaf.mutex);
    ++gDeaf.calls;
    // Only letGo ends the sleep early. MOSKET_Close calls the registered Close, which never sets
    // letGo, so this wait does not notice a close.
    gDeaf.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return gDeaf.letGo; });
}

TEST_F(Mosket, CloseReleasesAReaderWaitingWithoutLimitThoughTheProgramsWaitSleepsOn) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(MOSKET_Open(0, &Error, &Init, &Close, &Send, &ReceiveNothing, &WaitDeafly, &Rec, &Tec));
    // 0xFFFFFFFF is the no-limit timeout, so the reader has no deadline and calls the wait in 100
    // ms slices until something releases it.
    auto reader = std::async(std::launch::async, [] { return MOSKET_WaitForRxMessage(0xFFFFFFFF); });
    std::this_thread::sleep_for(250ms);  // a few slices pass; not needed for the result
    // The reader is still blocked after 250 ms, which shows the unlimited wait was actually
    // running.
    EXPECT_EQ(reader.wait_for(0ms), std::future_status::timeout) << "the reader did not wait";
    // The close counter is raised before the program's close runs. The reader checks it after its
    // current slice, so it should return within about one slice.
    ASSERT_TRUE(MOSKET_Close());

    // The 20 s bound only keeps a stuck reader from hanging the test. A release is expected within
    // about one 100 ms slice.
    const bool released = reader.wait_for(20s) == std::future_status::ready;
    {
        std::lock_guard lock(gDeaf.mutex);  // lets a reader of the old behaviour go, so the test ends
        gDeaf.letGo = true;
    }
    // Wakes the reader if it is still sleeping inside WaitDeafly, so the async future can finish.
    gDeaf.cv.notify_all();
    EXPECT_TRUE(released) << "the reader still waited after the close";
    // A wait ended by a close reports false, not "a message is there".
    EXPECT_FALSE(reader.get());
}

}  // namespace
