// The dispatch layer as a program sees it, without adapters: what prepare, the opens and close
// record and bind, the kind tests and names, and calls through the pointers after failed opens.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/DispatchBinding.h"
#include "core/testing/DispatchReset.h"
#include "core/testing/MosketSlots.h"
#include "nuvarolink/Brivel.h"
#include "nuvarolink/DispatchLayer.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarolink/Galdir.h"
#include "nuvarolink/Lornex.h"
#include "nuvarolink/Mosket.h"

namespace {

using nuvarolink::dispatch::FamilyTable;

FamilyTable BoundNow() {
    // clang-format off
    return FamilyTable{NUVARO_SendCANMessage,   NUVARO_SendStandardMessage, NUVARO_SendExtendedMessage,
                       NUVARO_SendExtendedMessage29, NUVARO_SendRegisterMessage, NUVARO_GetCANMessage,
                       NUVARO_GetMessage11_18,  NUVARO_GetMessage29,        NUVARO_SetTimeStampMode,
                       NUVARO_GetRXBufferLength, NUVARO_GetTXBufferLength,  NUVARO_ClearBuffers,
                       NUVARO_GetREC,           NUVARO_GetTEC,              NUVARO_GetRST,
                       NUVARO_EnableReadTEC,    NUVARO_EnableReadREC,       NUVARO_WaitForRxMessage};
    // clang-format on
}

bool Same(const FamilyTable& a, const FamilyTable& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Built at run time: on Windows a DLL function's address in a constant initializer is this
// program's import stub, not the function the library binds.
FamilyTable BrivelTable() { return NUVARO_FAMILY_TABLE(BRIVEL); }
FamilyTable FentraTable() { return NUVARO_FAMILY_TABLE(FENTRA); }
FamilyTable MosketTable() { return NUVARO_FAMILY_TABLE(MOSKET); }
FamilyTable LornexTable() { return NUVARO_FAMILY_TABLE(LORNEX); }
FamilyTable GaldirTable() { return NUVARO_FAMILY_TABLE(GALDIR); }

std::atomic<int> gSendCallbacks{0};
void CountingSendCallback(const CANMsg*) { ++gSendCallbacks; }

std::atomic<int> gMosketCloses{0};
uint8_t MosketInitOk(uint32_t) { return 1; }
void MosketClose() { ++gMosketCloses; }

using nuvarolink::test_support::ClearMosketSlots;

class DispatchLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ClearMosketSlots();
        FENTRA_SelectActualAdapter(nullptr);  // no FENTRA adapter prepared
        GALDIR_SelectActualAdapter(nullptr);  // nor a GALDIR one
        gSendCallbacks = 0;
        gMosketCloses = 0;
        ASSERT_EQ(NUVARO_Prepare(), 0u);
        unbound_ = BoundNow();
    }
    void TearDown() override {
        NUVARO_Close();
        BRIVEL_Close();
        nuvarolink::test_support::ResetDispatchToUnprepared();
    }

    FamilyTable unbound_{};  // what prepare installs
};

TEST_F(DispatchLayer, PrepareInstallsUnboundDefaultsAndForgetsTheSendCallback) {
    nuvarolink::test_support::ResetDispatchToUnprepared();
    NUVARO_RegisterSendCallback(&CountingSendCallback);
    ASSERT_TRUE(NUVARO_Open_BRIVEL());

    EXPECT_EQ(NUVARO_Prepare(), 0u);
    EXPECT_TRUE(Same(BoundNow(), unbound_));
    EXPECT_FALSE(NUVARO_IsInitialized());
    EXPECT_EQ(NUVARO_GetInterfaceType(), 0);
    EXPECT_STREQ(NUVARO_GetInterfaceName(), "NO CAN BUS INTERFACE");

    // The callback registered before is gone: a BRIVEL send no longer reaches it.
    ASSERT_TRUE(NUVARO_Open_BRIVEL());
    EXPECT_TRUE(NUVARO_SendCANMessage(CANMsg{}));
    EXPECT_EQ(gSendCallbacks.load(), 0);
}

TEST_F(DispatchLayer, EveryCodeHasItsName) {
    const struct {
        InterfaceType code;
        const char* name;
    } cases[] = {
        {0, "NO CAN BUS INTERFACE"},
        {1, "BRIVEL_INTERFACE"},
        {2, "LORNEX_HIGH_SPEED_REV_0"},
        {3, "LORNEX_HIGH_SPEED_REV_1"},
        {4, "LORNEX_LOW_SPEED_REV_0"},
        {5, "LORNEX_SINGLE_WIRE_REV_0"},
        {6, "FENTRA_HIGH_SPEED_REV_0"},
        {7, "FENTRA_LOW_SPEED_REV_0"},
        {8, "IXXAT_INTERFACE_IPCI_165_PCI_P1"},
        {9, "IXXAT_INTERFACE_IPCI_165_PCI_P2"},
        {10, "LORNEX_HIGH_SPEED_REV_0"},
        {11, "LORNEX_HIGH_SPEED_REV_1"},
        {12, "LORNEX_LOW_SPEED_REV_0"},
        {13, "LORNEX_SINGLE_WIRE_REV_0"},
        {14, "FENTRA_HIGH_SPEED_REV_0"},
        {15, "FENTRA_LOW_SPEED_REV_0"},
        {16, "BRIVEL_INTERFACE"},
        {17, "BRIVEL_INTERFACE"},
        {18, "BRIVEL_INTERFACE"},
        {-1, "BRIVEL_INTERFACE"},
        {0x7FFFFFFF, "BRIVEL_INTERFACE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // No adapter is there to open: every family's open fails, yet the code is recorded.
        NUVARO_Open(c.code, CAN_SPEED_250, nullptr);
        EXPECT_EQ(NUVARO_GetInterfaceType(), c.code);
        const char* name = NUVARO_GetInterfaceName();
        EXPECT_STREQ(name, c.name);
        EXPECT_LT(std::strlen(name), 32u);
        NUVARO_Close();
        NUVARO_Prepare();
    }
}

TEST_F(DispatchLayer, FailedFentraOpenRecordsTheCodeAndBindsFentraAndCloseKeepsThat) {
    EXPECT_FALSE(NUVARO_Open(6, CAN_SPEED_250, nullptr));
    EXPECT_EQ(NUVARO_GetInterfaceType(), 6);
    EXPECT_FALSE(NUVARO_IsFENTRA());
    EXPECT_FALSE(NUVARO_IsInitialized());
    EXPECT_STREQ(NUVARO_GetInterfaceName(), "FENTRA_HIGH_SPEED_REV_0");
    EXPECT_TRUE(Same(BoundNow(), FentraTable()));

    // Close after a failed open changes nothing.
    EXPECT_TRUE(NUVARO_Close());
    EXPECT_EQ(NUVARO_GetInterfaceType(), 6);
    EXPECT_TRUE(Same(BoundNow(), FentraTable()));

    for (const uint8_t lowSpeed : {1, 0, 2}) {
        EXPECT_FALSE(NUVARO_Open_FENTRA(CAN_SPEED_500, nullptr, lowSpeed));
        EXPECT_EQ(NUVARO_GetInterfaceType(), lowSpeed != 0 ? 7 : 6) << int{lowSpeed};
        EXPECT_TRUE(Same(BoundNow(), FentraTable()));
    }
}

TEST_F(DispatchLayer, KindTestsNeedASuccessfulOpenOfThatKind) {
    const auto kinds = [] {
        return std::vector<bool>{NUVARO_IsBRIVEL(), NUVARO_IsLORNEX(), NUVARO_IsFENTRA(),
                                 NUVARO_IsIXXAT(),  NUVARO_IsMOSKET(), NUVARO_IsGALDIR()};
    };
    using K = std::vector<bool>;
    const K none(6, false);
    EXPECT_EQ(kinds(), none);

    ASSERT_TRUE(NUVARO_Open(1, CAN_SPEED_250, nullptr));
    EXPECT_EQ(kinds(), (K{true, false, false, false, false, false}));
    // A recorded-only code keeps the open result and the BRIVEL binding.
    EXPECT_TRUE(NUVARO_Open(9, CAN_SPEED_250, nullptr));
    EXPECT_EQ(kinds(), (K{false, false, false, true, false, false}));
    EXPECT_TRUE(Same(BoundNow(), BrivelTable()));
    EXPECT_TRUE(NUVARO_Open(12, CAN_SPEED_250, nullptr));
    EXPECT_EQ(kinds(), none);
    EXPECT_STREQ(NUVARO_GetInterfaceName(), "LORNEX_LOW_SPEED_REV_0");
    EXPECT_TRUE(Same(BoundNow(), BrivelTable()));

    MOSKET_SetInitFnc(&MosketInitOk);
    ASSERT_TRUE(NUVARO_Open_MOSKET(250));
    EXPECT_EQ(kinds(), (K{false, false, false, false, true, false}));
    EXPECT_TRUE(NUVARO_Open_IXXAT(CAN_SPEED_250, nullptr, 1, 2, 3));  // changes nothing
    EXPECT_EQ(NUVARO_GetInterfaceType(), 16);
    EXPECT_TRUE(Same(BoundNow(), MosketTable()));

    // A LORNEX variant outside 0-3 leaves the recorded code as it was.
    EXPECT_FALSE(NUVARO_Open_LORNEX(0, CAN_SPEED_125, nullptr, 7, 0, 0, 1));
    EXPECT_EQ(NUVARO_GetInterfaceType(), 16);
    EXPECT_TRUE(Same(BoundNow(), LornexTable()));
    EXPECT_FALSE(NUVARO_Open_LORNEX(0, CAN_SPEED_125, nullptr, 3, 0, 0, 1));
    EXPECT_EQ(NUVARO_GetInterfaceType(), 5);
    EXPECT_EQ(kinds(), none);

    MOSKET_SetInitFnc(nullptr);
    EXPECT_FALSE(NUVARO_Open(16, CAN_SPEED_125, nullptr));
    EXPECT_EQ(kinds(), none);
    EXPECT_FALSE(NUVARO_Open_IXXAT(CAN_SPEED_250, nullptr, 0, 0, 0));
    EXPECT_EQ(NUVARO_GetInterfaceType(), 16);
}

TEST_F(DispatchLayer, CodesWithoutAnAdapterOpenNothingAndReturnThePreviousResult) {
    for (const InterfaceType code : {0, 8, 9, 10, 12, 15, 18, -5}) {
        SCOPED_TRACE(code);
        NUVARO_Prepare();
        EXPECT_FALSE(NUVARO_Open(code, CAN_SPEED_250, nullptr));
        EXPECT_TRUE(Same(BoundNow(), unbound_));
        ASSERT_TRUE(NUVARO_Open_BRIVEL());
        EXPECT_TRUE(NUVARO_Open(code, CAN_SPEED_250, nullptr));
        EXPECT_TRUE(Same(BoundNow(), BrivelTable()));
        BRIVEL_Close();
    }
}

TEST_F(DispatchLayer, CloseClosesBrivelButLeavesMosketOpenAndKeepsTheSendCallback) {
    NUVARO_RegisterSendCallback(&CountingSendCallback);
    ASSERT_TRUE(NUVARO_Open(1, CAN_SPEED_250, nullptr));
    EXPECT_TRUE(NUVARO_SendStandardMessage(0x10, 0, 0, nullptr));
    EXPECT_TRUE(NUVARO_Close());
    EXPECT_FALSE(NUVARO_IsInitialized());
    EXPECT_EQ(NUVARO_GetInterfaceType(), 0);
    EXPECT_TRUE(Same(BoundNow(), unbound_));
    EXPECT_EQ(BRIVEL_GetRXBufferLength(), 0u);                // closed: the queue was emptied
    EXPECT_FALSE(BRIVEL_SendStandardMessage(1, 0, 0, nullptr));  // and refuses sends

    MOSKET_SetInitFnc(&MosketInitOk);
    MOSKET_SetCloseFnc(&MosketClose);
    ASSERT_TRUE(NUVARO_Open(16, CAN_SPEED_250, nullptr));
    EXPECT_TRUE(Same(BoundNow(), MosketTable()));
    EXPECT_TRUE(NUVARO_Close());
    EXPECT_EQ(gMosketCloses.load(), 0);  // the program closes MOSKET itself
    EXPECT_TRUE(Same(BoundNow(), unbound_));

    // Still registered: a BRIVEL send after the next open reaches it.
    ASSERT_TRUE(NUVARO_Open_BRIVEL());
    const int before = gSendCallbacks.load();
    EXPECT_TRUE(NUVARO_SendCANMessage(CANMsg{}));
    EXPECT_EQ(gSendCallbacks.load(), before + 1);
}

// After a failed open the pointers lead to the family's functions: every call through them
// must be safe, and none may claim to have received anything. Sends are refused, except where
// the family queues frames for a later open (LORNEX).
TEST_F(DispatchLayer, CallsThroughThePointersAfterAFailedOpenAreSafeAndReportNothingDone) {
    const struct {
        const char* family;
        bool (*open)();
        FamilyTable table;
        bool sendsRefused;
    } cases[] = {
        {"FENTRA", [] { return NUVARO_Open(7, CAN_SPEED_125, nullptr); }, FentraTable(), true},
        {"MOSKET", [] { return NUVARO_Open(16, CAN_SPEED_125, nullptr); }, MosketTable(), true},
        // No parallel port here (and never the simulator unless a test installs it).
        {"LORNEX", [] { return NUVARO_Open(4, CAN_SPEED_125, nullptr); }, LornexTable(), false},
        {"GALDIR", [] { return NUVARO_Open(17, CAN_SPEED_125, nullptr); }, GaldirTable(), true},
        {"GALDIR at an address",
         [] {
             const uint8_t address[4] = {127, 0, 0, 1};
             return NUVARO_Open_GALDIR(CAN_SPEED_125, nullptr, address, 1);
         },
         GaldirTable(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        NUVARO_Prepare();
        ASSERT_FALSE(c.open());
        ASSERT_TRUE(Same(BoundNow(), c.table));

        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint8_t ext = 0, rtr = 0, dlc = 0;
        uint16_t id11 = 0;
        uint32_t id18 = 0, id29 = 0;
        CANMsg m{};
        m.DLC = 8;
        const bool sends[] = {
            NUVARO_SendCANMessage(m),
            NUVARO_SendStandardMessage(0x123, 0, 8, data),
            NUVARO_SendExtendedMessage(1, 2, 0, 8, data),
            NUVARO_SendExtendedMessage29(0x1FFFFFFF, 1, 0, nullptr),
        };
        for (const bool sent : sends) EXPECT_EQ(sent, !c.sendsRefused);
        EXPECT_FALSE(NUVARO_SendRegisterMessage(std::vector<uint8_t>(13).data()));
        EXPECT_FALSE(NUVARO_GetCANMessage(&m));
        EXPECT_FALSE(NUVARO_GetCANMessage(nullptr));
        EXPECT_FALSE(NUVARO_GetMessage11_18(&ext, &id11, &id18, &rtr, &dlc, data));
        EXPECT_FALSE(NUVARO_GetMessage29(&ext, &id29, &rtr, &dlc, data));
        EXPECT_FALSE(NUVARO_GetMessage29(nullptr, nullptr, nullptr, nullptr, nullptr));
        NUVARO_SetTimeStampMode(true);
        EXPECT_EQ(NUVARO_GetRXBufferLength(), 0u);
        EXPECT_EQ(NUVARO_GetTXBufferLength(), c.sendsRefused ? 0u : 4u);
        NUVARO_ClearBuffers();
        EXPECT_EQ(NUVARO_GetTXBufferLength(), 0u);
        EXPECT_EQ(NUVARO_GetREC(), 0);
        EXPECT_EQ(NUVARO_GetTEC(), 0);
        EXPECT_EQ(NUVARO_GetRST(), 0u);
        NUVARO_EnableReadTEC(true);
        NUVARO_EnableReadREC(true);
        EXPECT_FALSE(NUVARO_WaitForRxMessage(10));
    }
}

// Each thread gets whole names in a buffer of its own while another thread changes the code.
TEST_F(DispatchLayer, InterfaceNameIsWholeOnEveryThread) {
    const std::set<std::string> names = {"IXXAT_INTERFACE_IPCI_165_PCI_P1", "LORNEX_LOW_SPEED_REV_0"};
    NUVARO_Open(8, CAN_SPEED_250, nullptr);
    constexpr int kReads = 20000;
    std::atomic<int> readersDone{0};
    std::atomic<int> torn{0};
    std::vector<const char*> buffers(3);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < buffers.size(); ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < kReads; ++i) {
                const char* name = NUVARO_GetInterfaceName();
                buffers[t] = name;
                if (!names.count(name)) ++torn;
            }
            ++readersDone;
        });
    }
    for (int i = 0; readersDone.load() < static_cast<int>(readers.size()); ++i) {
        NUVARO_Open(i % 2 == 0 ? 12 : 8, CAN_SPEED_250, nullptr);
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_NE(buffers[0], buffers[1]);
    EXPECT_NE(buffers[1], buffers[2]);
    // The caller may write into its copy without changing what the next call returns.
    char* mine = NUVARO_GetInterfaceName();
    mine[0] = 'x';
    EXPECT_TRUE(names.count(NUVARO_GetInterfaceName()));
}

}  // namespace
