// The dispatch layer's rules that need an adapter that really opens: a recorded-only code after
// a successful open, the low-speed FENTRA open, a LORNEX variant outside the table, and what
// close leaves open.
#include <gtest/gtest.h>

#include <cstring>

#include "FamilyRig.h"
#include "core/DispatchBinding.h"
#include "core/testing/DispatchReset.h"
#include "nuvarolink/DispatchLayer.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarolink/Galdir.h"
#include "nuvarolink/Lornex.h"
#include "nuvarosim/SimGaldirAdapter.h"

namespace backtoback {
namespace {

bool BoundTo(const nuvarolink::dispatch::FamilyTable& family) {
    // clang-format off
    const nuvarolink::dispatch::FamilyTable now{
        NUVARO_SendCANMessage,    NUVARO_SendStandardMessage, NUVARO_SendExtendedMessage,
        NUVARO_SendExtendedMessage29, NUVARO_SendRegisterMessage, NUVARO_GetCANMessage,
        NUVARO_GetMessage11_18,   NUVARO_GetMessage29,        NUVARO_SetTimeStampMode,
        NUVARO_GetRXBufferLength, NUVARO_GetTXBufferLength,   NUVARO_ClearBuffers,
        NUVARO_GetREC,            NUVARO_GetTEC,              NUVARO_GetRST,
        NUVARO_EnableReadTEC,     NUVARO_EnableReadREC,       NUVARO_WaitForRxMessage};
    // clang-format on
    return std::memcmp(&now, &family, sizeof now) == 0;
}

CANMsg Frame(uint16_t id) {
    CANMsg m{};
    m.Id11 = id;
    m.Id29 = id;
    m.DLC = 1;
    m.Data[0] = static_cast<uint8_t>(id);
    return m;
}

TEST(DispatchOverFentra, RecordedOnlyCodeKeepsTheOpenAdapterAndLowSpeedOpensAlike) {
    auto rig = Rigs().at("FENTRA")();
    ASSERT_TRUE(rig->Open());
    EXPECT_TRUE(NUVARO_IsFENTRA());

    // An IXXAT code after the open: true, recorded, and the pointers still drive FENTRA.
    EXPECT_TRUE(NUVARO_Open(IXXAT_INTERFACE_IPCI_165_PCI_P1, CAN_SPEED_250, nullptr));
    EXPECT_TRUE(NUVARO_IsIXXAT());
    EXPECT_FALSE(NUVARO_IsFENTRA());
    EXPECT_TRUE(BoundTo(NUVARO_FAMILY_TABLE(FENTRA)));
    ASSERT_TRUE(NUVARO_SendCANMessage(Frame(0x101)));
    ASSERT_EQ(rig->PartnerWaitFor(1).size(), 1u);

    // Close under the IXXAT code closes no adapter: FENTRA is still open.
    EXPECT_TRUE(NUVARO_Close());
    EXPECT_FALSE(NUVARO_IsInitialized());
    EXPECT_EQ(NUVARO_GetInterfaceType(), NO_CAN_BUS_INTERFACE);
    EXPECT_TRUE(FENTRA_SendCANMessage(Frame(0x102)));
    ASSERT_EQ(rig->PartnerWaitFor(2).size(), 2u);
    ASSERT_TRUE(FENTRA_Close());

    // The low-speed code opens the adapter exactly like the high-speed one.
    ASSERT_TRUE(NUVARO_Open_FENTRA(kDefaultRigKbit, nullptr, 1));
    EXPECT_EQ(NUVARO_GetInterfaceType(), FENTRA_LOW_SPEED_REV_0);
    EXPECT_STREQ(NUVARO_GetInterfaceName(), "FENTRA_LOW_SPEED_REV_0");
    EXPECT_TRUE(NUVARO_IsFENTRA());
    ASSERT_TRUE(rig->WaitUntilReady());
    rig->PartnerSend(Frame(0x103));
    CANMsg got{};
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!NUVARO_GetCANMessage(&got) && std::chrono::steady_clock::now() < end) {
        NUVARO_WaitForRxMessage(20);
    }
    EXPECT_EQ(got.Id11, 0x103);

    // This close does close FENTRA.
    EXPECT_TRUE(NUVARO_Close());
    EXPECT_FALSE(FENTRA_Close());  // already closed
    rig->Close();
    rig.reset();
    nuvarolink::test_support::ResetDispatchToUnprepared();
}

nuvarolink::dispatch::FamilyTable Now() {
    // clang-format off
    return {NUVARO_SendCANMessage,    NUVARO_SendStandardMessage, NUVARO_SendExtendedMessage,
            NUVARO_SendExtendedMessage29, NUVARO_SendRegisterMessage, NUVARO_GetCANMessage,
            NUVARO_GetMessage11_18,   NUVARO_GetMessage29,        NUVARO_SetTimeStampMode,
            NUVARO_GetRXBufferLength, NUVARO_GetTXBufferLength,   NUVARO_ClearBuffers,
            NUVARO_GetREC,            NUVARO_GetTEC,              NUVARO_GetRST,
            NUVARO_EnableReadTEC,     NUVARO_EnableReadREC,       NUVARO_WaitForRxMessage};
    // clang-format on
}

TEST(DispatchOverLornex, VariantOutsideTheTableOpensButKeepsTheRecordedCode) {
    auto rig = Rigs().at("LORNEX")();
    NUVARO_Prepare();
    ASSERT_FALSE(NUVARO_Open(12, CAN_SPEED_250, nullptr));  // records the code only
    ASSERT_TRUE(NUVARO_Open_LORNEX(12345, kDefaultRigKbit, nullptr, 7, 0, 0, 1));
    ASSERT_TRUE(rig->WaitUntilReady());
    EXPECT_EQ(NUVARO_GetInterfaceType(), 12);
    EXPECT_TRUE(NUVARO_IsInitialized());
    EXPECT_FALSE(NUVARO_IsLORNEX());
    EXPECT_TRUE(BoundTo(NUVARO_FAMILY_TABLE(LORNEX)));
    ASSERT_TRUE(NUVARO_SendCANMessage(Frame(0x301)));
    ASSERT_EQ(rig->PartnerWaitFor(1).size(), 1u);

    // Under code 12 the dispatch layer's close closes no adapter: LORNEX still sends.
    EXPECT_TRUE(NUVARO_Close());
    EXPECT_TRUE(LORNEX_SendCANMessage(Frame(0x302)));
    ASSERT_EQ(rig->PartnerWaitFor(2).size(), 2u);
    rig.reset();
    nuvarolink::test_support::ResetDispatchToUnprepared();
}

TEST(DispatchOverGaldir, CloseUnbindsButLeavesTheConnectionOpen) {
    NUVARO_Prepare();
    const auto unbound = Now();
    auto rig = Rigs().at("GALDIR")();
    ASSERT_TRUE(rig->Open());
    EXPECT_TRUE(NUVARO_IsGALDIR());
    EXPECT_STREQ(NUVARO_GetInterfaceName(), "BRIVEL_INTERFACE");

    EXPECT_TRUE(NUVARO_Close());
    const auto afterClose = Now();
    EXPECT_EQ(0, std::memcmp(&unbound, &afterClose, sizeof unbound)) << "pointers still bound";
    // The connection still carries frames: the program closes GALDIR itself.
    ASSERT_TRUE(GALDIR_SendCANMessage(Frame(0x201)));
    ASSERT_EQ(rig->PartnerWaitFor(1).size(), 1u);
    ASSERT_TRUE(GALDIR_Close());

    // Opened with an explicit address and port, the same adapter answers.
    ASSERT_TRUE(NUVARO_Open_GALDIR(kDefaultRigKbit, nullptr, nuvarosim::SimGaldirAdapter::kAddress.data(),
                                   rig->TcpPort()));
    EXPECT_EQ(NUVARO_GetInterfaceType(), GALDIR_INTERFACE);
    EXPECT_TRUE(BoundTo(NUVARO_FAMILY_TABLE(GALDIR)));
    ASSERT_TRUE(NUVARO_SendCANMessage(Frame(0x202)));
    ASSERT_EQ(rig->PartnerWaitFor(2).size(), 2u);
    rig->Close();
    rig.reset();
    nuvarolink::test_support::ResetDispatchToUnprepared();
}

}  // namespace
}  // namespace backtoback
