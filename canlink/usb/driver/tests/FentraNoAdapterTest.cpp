// With no actual adapter every FENTRA function answers false, 0 or -1 and touches nothing; the
// error-code decoder works without one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "nuvarolink/FentraDriver.h"

namespace {

TEST(FentraWithoutAdapter, EveryFunctionRefuses) {
    // Clearing the actual adapter means each call below runs with no record selected.
    FENTRA_SelectActualAdapter(nullptr);
    CANMsg m{};
    uint8_t v = 0;
    int32_t mode = 0;
    EXPECT_FALSE(FENTRA_SendCANMessage(m));
    EXPECT_FALSE(FENTRA_SendStandardMessage(1, 0, 0, nullptr));
    // A zeroed 13-byte buffer gives the call readable bytes, so a false result comes from the
    // missing adapter, not from bad input.
    EXPECT_FALSE(FENTRA_SendRegisterMessage(std::vector<uint8_t>(13).data()));
    EXPECT_FALSE(FENTRA_GetCANMessage(&m));
    EXPECT_FALSE(FENTRA_SimulateCANMessage(m));
    EXPECT_FALSE(FENTRA_Close());
    EXPECT_FALSE(FENTRA_CloseExt());
    EXPECT_FALSE(FENTRA_Open(250, true, nullptr, 0));
    EXPECT_FALSE(FENTRA_Loopback());
    EXPECT_FALSE(FENTRA_ReadReg(0, &v));
    EXPECT_FALSE(FENTRA_GetMode(&mode));
    EXPECT_FALSE(FENTRA_SetMode(1));
    EXPECT_FALSE(FENTRA_Command0(4));
    EXPECT_FALSE(FENTRA_ReadTEC(nullptr));
    EXPECT_EQ(FENTRA_GetTEC(), 0);
    EXPECT_EQ(FENTRA_GetRST(), 0u);
    EXPECT_EQ(FENTRA_GetTransmitErrors(), -1);
    EXPECT_EQ(FENTRA_GetLost(), 0u);
    EXPECT_EQ(FENTRA_GetRXBufferLength(), 0u);
    EXPECT_EQ(FENTRA_GetTXBufferLength(), 0u);
    UsbStatistics s{};
    // Preset to 77 so the check after the call shows that the statistics struct is left untouched.
    s.Answers = 77;
    FENTRA_GetStatistics(&s);
    EXPECT_EQ(s.Answers, 77u);
    // These four return nothing; the test only requires that they run without an adapter.
    FENTRA_ClearBuffers();
    FENTRA_SetTimeout(10);
    FENTRA_ErrorTable(2);
    FENTRA_Error("%s", "nothing to report to");

    // With a 100 ms limit, a wait from 45 ms up to under 2 s passes: no adapter means it neither
    // returns at once nor hangs.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FENTRA_WaitForRxMessage(100));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(FentraWithoutAdapter, ErrorCaptureDecoderFillsTheCallersText) {
    FENTRA_SelectActualAdapter(nullptr);
    char text[48];
    // The 'x' fill shows whether the decoder wrote anything; code 0 returns false and leaves the
    // text as it was.
    std::memset(text, 'x', sizeof text);
    EXPECT_FALSE(FENTRA_ErrorCaptureDecoder(0, text));
    EXPECT_EQ(text[0], 'x');
    // The same code gives this text after "ECC: " in the bus-off report.
    EXPECT_TRUE(FENTRA_ErrorCaptureDecoder(0xD9, text));
    EXPECT_STREQ(text, "TX, Other type of error, ACK slot");
    EXPECT_TRUE(FENTRA_ErrorCaptureDecoder(0x30, nullptr));  // nobody to report to
}

}  // namespace
