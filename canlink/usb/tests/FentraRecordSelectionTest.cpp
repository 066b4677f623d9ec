// Adapter records and the actual adapter, seen from outside: which simulated FTDI device an open
// finds for each kind of record, the default record, the 127-character text limit, destroying
// null, working without an actual adapter, and the access lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "nuvarolink/FentraDriver.h"
#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"

using namespace nuvarosim;
using namespace std::chrono_literals;

namespace {

const std::string kLongSerial(127, 'S');

struct RecordsOnTwoAdapters : ::testing::Test {
    std::shared_ptr<SimD2xxBackend> backend = std::make_shared<SimD2xxBackend>();
    ScopedD2xxBackend installed{backend};
    std::shared_ptr<SimFentraAdapter> a = std::make_shared<SimFentraAdapter>(
        SimFentraConfig{.serial = "FTA001", .description = "USB <-> Serial"});
    std::shared_ptr<SimFentraAdapter> b =
        std::make_shared<SimFentraAdapter>(SimFentraConfig{.serial = kLongSerial, .description = "FENTRA"});
    RecordsOnTwoAdapters() {
        backend->Plug(a);
        backend->Plug(b);
    }
    ~RecordsOnTwoAdapters() override { FENTRA_SelectActualAdapter(nullptr); }
};

}  // namespace

TEST_F(RecordsOnTwoAdapters, EachRecordKindOpensItsDevice) {
    struct Case {
        const char* what;
        FentraAdapter* (*prepare)();
        const SimFentraAdapter* expected;  // null: the open fails
    };
    const Case cases[] = {
        {"index 0", [] { return FENTRA_PrepareAdapterEx(0, "0"); }, a.get()},
        {"index 1", [] { return FENTRA_PrepareAdapterEx(0, "1"); }, b.get()},
        {"serial cut to 127 characters",
         [] { return FENTRA_PrepareAdapterEx(1, (kLongSerial + "TAIL").c_str()); }, b.get()},
        {"serial of no device", [] { return FENTRA_PrepareAdapterEx(1, "FTA00"); }, nullptr},
        {"default: USB <-> Serial", [] { return FENTRA_PrepareAdapter(); }, a.get()},
        {"EEPROM: FENTRA", [] { return FENTRA_PrepareAdapterEEPROM(); }, b.get()},
        {"serial record turned back into the default",
         [] { return FENTRA_SetDefaultAdapter(FENTRA_PrepareAdapterEx(1, "FTB")); }, a.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FentraAdapter* record = c.prepare();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(FENTRA_SelectActualAdapter(record), record);
        const bool opened = FENTRA_Open(CAN_SPEED_250, true, nullptr, 0);
        EXPECT_EQ(opened, c.expected != nullptr);
        if (c.expected) {
            EXPECT_EQ(backend->OpenHandles(*c.expected), 1);
            EXPECT_EQ(backend->OpenHandles(c.expected == a.get() ? *b : *a), 0);
            EXPECT_TRUE(FENTRA_Close());
        }
        EXPECT_FALSE(FENTRA_Close());  // not open (any more)
        FENTRA_SelectActualAdapter(nullptr);
        FENTRA_DestroyAdapter(record);
    }
}

TEST(FentraRecords, WithoutAnActualAdapterNothingHappens) {
    FENTRA_DestroyAdapter(nullptr);
    FentraAdapter* record = FENTRA_PrepareAdapter();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(FENTRA_PrepareAdapter2(record), record);  // nothing new is allocated
    EXPECT_EQ(FENTRA_SelectActualAdapterAccess(record), record);
    FENTRA_UnselectActualAdapterAccess();
    CANMsg msg{};
    EXPECT_FALSE(FENTRA_SendCANMessage(msg));
    EXPECT_FALSE(FENTRA_GetCANMessage(&msg));
    EXPECT_EQ(FENTRA_GetRXBufferLength(), 0u);
    EXPECT_FALSE(FENTRA_Close());
    EXPECT_EQ(FENTRA_SetActualAdapter(record), record);
    EXPECT_TRUE(FENTRA_SendCANMessage(msg));  // queued on the selected (unopened) record
    EXPECT_EQ(FENTRA_GetTXBufferLength(), 1u);
    FENTRA_SelectActualAdapter(nullptr);
    FENTRA_DestroyAdapter(record);  // frees the queued frame too
}

TEST(FentraRecords, AccessLockSerialisesThreadsThatShareAdapters) {
    FentraAdapter* first = FENTRA_PrepareAdapterEx(0, "0");
    FentraAdapter* second = FENTRA_PrepareAdapterEx(0, "1");
    FENTRA_SelectActualAdapterAccess(first);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        FENTRA_SelectActualAdapterAccess(second);
        entered = true;
        FENTRA_UnselectActualAdapterAccess();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(entered);
    FENTRA_UnselectActualAdapterAccess();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!entered && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(entered);
    other.join();
    EXPECT_EQ(FENTRA_GetRXBufferLength(), 0u);  // the other thread left no actual adapter behind
    FENTRA_DestroyAdapter(first);
    FENTRA_DestroyAdapter(second);
}

// Two threads, each with its own adapter bound to the thread, open and close them at the same
// time while neither record is the actual adapter; the calls of each act on its own adapter.
TEST_F(RecordsOnTwoAdapters, ThreadsOpenAndCloseTheirOwnAdaptersSideBySide) {
    FentraAdapter* records[] = {FENTRA_PrepareAdapterEx(1, "FTA001"),
                                FENTRA_PrepareAdapterEx(1, kLongSerial.c_str())};
    std::atomic<int> opened{0};
    std::atomic<bool> closing{false};
    bool closed[2] = {};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            FENTRA_SelectThreadAdapter(records[i]);
            if (FENTRA_Open(CAN_SPEED_250, true, nullptr, 0)) ++opened;
            while (!closing) std::this_thread::sleep_for(1ms);
            closed[i] = FENTRA_Close();
            FENTRA_SelectThreadAdapter(nullptr);
        });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (opened < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(backend->OpenHandles(*a), 1);
    EXPECT_EQ(backend->OpenHandles(*b), 1);
    closing = true;
    for (auto& t : threads) t.join();
    EXPECT_TRUE(closed[0]);
    EXPECT_TRUE(closed[1]);
    EXPECT_EQ(backend->OpenHandles(*a), 0);
    EXPECT_EQ(backend->OpenHandles(*b), 0);
    EXPECT_FALSE(FENTRA_Close());  // this thread has no adapter: the binding stayed on those threads
    for (FentraAdapter* r : records) FENTRA_DestroyAdapter(r);
}

// The close report's counts stay readable once the adapter is closed, for a caller that names
// the adapter beside them.
TEST_F(RecordsOnTwoAdapters, RequestCountsOutliveTheClose) {
    FentraAdapter* record = FENTRA_PrepareAdapterEx(1, "FTA001");
    FENTRA_SelectActualAdapter(record);
    ASSERT_TRUE(FENTRA_Open(CAN_SPEED_250, true, nullptr, 0));
    ASSERT_TRUE(FENTRA_Close());
    uint32_t timeouts = 99, answers = 0, readErrors = 99, writeErrors = 99;
    ASSERT_TRUE(FENTRA_GetRequestCounts(&timeouts, &answers, &readErrors, &writeErrors));
    EXPECT_GT(answers, 0u);  // the open's and the close's register requests
    EXPECT_EQ(timeouts + readErrors + writeErrors, 0u);
    FENTRA_SelectActualAdapter(nullptr);
    EXPECT_FALSE(FENTRA_GetRequestCounts(&timeouts, nullptr, nullptr, nullptr));
    FENTRA_DestroyAdapter(record);
}
