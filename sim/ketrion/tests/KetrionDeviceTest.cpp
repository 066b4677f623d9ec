// The simulated KETRION device: modes, flash model, echo bytes and each injected fault.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nuvarosim/KetrionDevice.h"

namespace nuvarosim {
namespace {

using namespace std::chrono_literals;

// Unused data bytes are set to 0xFF so that a short payload cannot pass as zeros; Id11 takes the
// low bits of id as well.
CANMsg Frame(uint8_t dlc, std::initializer_list<uint8_t> bytes, uint32_t id = ketrion::kBootloaderCanId) {
    CANMsg f;
    std::memset(&f, 0, sizeof f);
    f.Id29 = id;
    f.Id11 = static_cast<uint16_t>(id);
    f.DLC = dlc;
    std::memset(f.Data, 0xFF, sizeof f.Data);
    std::size_t i = 0;
    for (uint8_t b : bytes) f.Data[i++] = b;
    return f;
}

const CANMsg kRequest = Frame(4, {0x42, 0x4F, 0x4F, 0x54});  // "BOOT"
const CANMsg kPrepare = Frame(8, {0x80});
const CANMsg kReboot = Frame(8, {0x84});
// Same layout the device decodes with Le24 and Le32: command, 24-bit address low byte first, then
// the word low byte first.
CANMsg Write(uint32_t a, uint32_t w) {
    return Frame(8, {0x81, uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(w), uint8_t(w >> 8),
                     uint8_t(w >> 16), uint8_t(w >> 24)});
}
CANMsg Query(uint32_t a) { return Frame(8, {0x82, uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16)}); }

std::vector<TimedFrame> Send(KetrionDevice& d, const CANMsg& f) {
    std::vector<TimedFrame> out;
    d.Receive(f, out);
    return out;
}

// Sends the request and then the prepare, so the returned device is in bootloader mode with its
// flash erased.
KetrionDevice BootedDevice(const KetrionDeviceConfig& config = {}) {
    KetrionDevice d(config);
    Send(d, kRequest);
    Send(d, kPrepare);
    return d;
}

TEST(KetrionDevice, ListensOnlyForTheRequestWordUntilItEntersTheBootloader) {
    KetrionDevice d;
    EXPECT_TRUE(Send(d, Write(0x200, 0x11223344)).empty());
    EXPECT_TRUE(Send(d, Query(0x200)).empty());
    Send(d, Frame(4, {0x42, 0x4F, 0x4F, 0x55}));            // wrong word
    Send(d, Frame(4, {0x42, 0x4F, 0x4F, 0x54}, 0x344));     // wrong identifier
    EXPECT_EQ(d.Mode(), KetrionMode::kApplication);
    EXPECT_EQ(d.WrittenUnitCount(), 0u);
    // Four ignored frames: the write, the query, the wrong word and the wrong identifier.
    EXPECT_EQ(d.Stats().Ignored, 4u);
    Send(d, kRequest);
    EXPECT_EQ(d.Mode(), KetrionMode::kBootloader);
    Send(d, kReboot);
    EXPECT_EQ(d.Mode(), KetrionMode::kApplication);
    EXPECT_EQ(d.Stats().Reboots, 1u);
}

TEST(KetrionDevice, StoresWordsAsTwoUnitsAndEchoesThemByteForByte) {
    KetrionDevice d = BootedDevice();
    Send(d, Write(0x200, 0x11223344));
    EXPECT_EQ(d.ReadUnit(0x200), 0x3344);
    EXPECT_EQ(d.ReadUnit(0x201), 0x1122);
    EXPECT_TRUE(d.WasWritten(0x201));
    EXPECT_FALSE(d.WasWritten(0x202));

    const auto replies = Send(d, Query(0x200));
    ASSERT_EQ(replies.size(), 1u);
    const CANMsg& e = replies[0].Frame;
    EXPECT_EQ(e.Id29, 835u);
    EXPECT_EQ(e.Id11, 835u);
    EXPECT_EQ(e.Extended, 0);
    EXPECT_EQ(e.DLC, 8);
    // Command byte, address 0x200 as 00 02 00, then word 0x11223344 low byte first.
    const uint8_t expected[8] = {0x82, 0x00, 0x02, 0x00, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(e.Data, expected, 8), 0);

    // An erase forgets everything; writes beyond the flash are refused and read back as erased.
    Send(d, kPrepare);
    EXPECT_EQ(d.ReadWord(0x200), 0xFFFFFFFFu);
    EXPECT_EQ(d.WrittenUnitCount(), 0u);
    // At the last unit the upper half of the word would fall outside, so the write is refused and
    // no unit is marked.
    Send(d, Write(kKetrionFlashUnits - 1, 0));
    EXPECT_EQ(d.Stats().RejectedWrites, 1u);
    EXPECT_EQ(d.WrittenUnitCount(), 0u);
    // A query outside the flash is still answered, with erased bytes.
    const auto outside = Send(d, Query(kKetrionFlashUnits + 10));
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].Frame.Data[4], 0xFF);
}

// Answers says whether any reply is expected, EchoAddress is the address the reply must name,
// RightWord says whether its word equals the device's word at that address, and Late says whether
// LateEchoDelay is used instead of the default delay.
struct FaultCase {
    const char* Name;
    KetrionFaults Faults;
    bool Answers;
    uint32_t EchoAddress;
    bool RightWord;
    bool Late;
};

class KetrionFaultCases : public ::testing::TestWithParam<FaultCase> {};

TEST_P(KetrionFaultCases, EveryQueryAnsweredAsConfigured) {
    const FaultCase& c = GetParam();
    KetrionDeviceConfig config;
    config.Faults = c.Faults;
    KetrionDevice d = BootedDevice(config);
    // Writes words at 0x1FE, 0x200 and 0x202, each containing its own address, so words shifted up
    // or down are real data and differ from the word at 0x200.
    for (uint32_t a = 0x1FE; a <= 0x202; a += 2) Send(d, Write(a, 0xA0000000 + a));
    // With a fraction of 1.0 every draw hits, so each of the 20 queries must show the configured
    // fault.
    for (int i = 0; i < 20; ++i) {
        const auto r = Send(d, Query(0x200));
        ASSERT_EQ(r.size(), c.Answers ? 1u : 0u);
        if (!c.Answers) continue;
        const CANMsg& e = r[0].Frame;
        EXPECT_EQ(e.Data[1] | (e.Data[2] << 8) | (e.Data[3] << 16), static_cast<int>(c.EchoAddress));
        const uint32_t word = e.Data[4] | (e.Data[5] << 8) | (e.Data[6] << 16) | (uint32_t(e.Data[7]) << 24);
        // Comparing with the word stored at the echoed address makes a shifted echo count as right
        // when it carries that address's word.
        EXPECT_EQ(word == d.ReadWord(c.EchoAddress), c.RightWord);
        EXPECT_EQ(r[0].Delay, c.Late ? c.Faults.LateEchoDelay : KetrionDeviceConfig{}.EchoDelay);
    }
}

// Sets only the chosen fraction to 1.0 and leaves every other field at its default.
KetrionFaults Only(double KetrionFaults::* which) {
    KetrionFaults f;
    f.*which = 1.0;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    KetrionDevice, KetrionFaultCases,
    ::testing::Values(FaultCase{"None", {}, true, 0x200, true, false},
                      FaultCase{"Lost", Only(&KetrionFaults::LostEcho), false, 0, false, false},
                      FaultCase{"WrongWord", Only(&KetrionFaults::WrongWord), true, 0x200, false, false},
                      FaultCase{"Higher", Only(&KetrionFaults::HigherAddress), true, 0x202, true, false},
                      FaultCase{"Lower", Only(&KetrionFaults::LowerAddress), true, 0x1FE, true, false},
                      FaultCase{"Late", Only(&KetrionFaults::LateEcho), true, 0x200, true, true},
                      FaultCase{"Silent", KetrionFaults{.Silent = true}, false, 0, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The comparison goes by HEX byte address: HEX bytes 2a and 2a+1 are unit a. A record at an odd
// address is written from the unit below, one byte lower, and must not compare equal.
TEST(KetrionDevice, ComparisonFindsBytesOutOfPlace) {
    struct Case {
        const char* Name;
        std::vector<ketrion::FlashRecord> Image;
        const char* Problem;  // "" when equal
    };
    const Case cases[] = {
        {"Equal", {{0x400, 2, {0x11223344, 0x55667788}}}, ""},
        {"LaterRecordWins", {{0x400, 1, {0}}, {0x400, 2, {0x11223344, 0x55667788}}}, ""},
        {"HalfOverlap", {{0x400, 2, {0x11223344, 0x55667788}}, {0x402, 1, {0x77881122}}}, ""},
        {"WrongWord",
         {{0x400, 2, {0x11223345, 0x55667788}}},
         "address 0x000200: 16-bit unit 0x3344 instead of 0x3345"},
        {"OddAddressOneByteLower",
         {{0x401, 2, {0x11223344, 0x55667788}}},
         "address 0x000200: 16-bit unit 0x3344 instead of 0x44??"},
        {"MoreWrittenThanTheImage", {{0x400, 1, {0x11223344}}}, "4 written 16-bit units, the image covers 2"},
    };
    // What the engine sends for both words of a record at HEX 0x400 or 0x401.
    KetrionDevice d = BootedDevice();
    // Units 0x200 to 0x203 now hold 0x3344, 0x1122, 0x7788 and 0x5566.
    Send(d, Write(0x200, 0x11223344));
    Send(d, Write(0x202, 0x55667788));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string problem = d.CompareWithImage(c.Image);
        if (*c.Problem == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.Problem), std::string::npos) << problem;
        }
    }
}

TEST(KetrionDevice, MixedFaultsHitAboutTheirFractions) {
    KetrionDeviceConfig config;
    config.Faults.LostEcho = 0.10;
    config.Faults.WrongWord = 0.05;
    KetrionDevice d = BootedDevice(config);
    constexpr int kQueries = 4000;
    for (int i = 0; i < kQueries; ++i) Send(d, Query(0x200));
    // Over 4000 queries the counts must fall within 3% and 2% of the query count around 400 and
    // 200.
    EXPECT_NEAR(d.Stats().LostEchoes, kQueries * 0.10, kQueries * 0.03);
    EXPECT_NEAR(d.Stats().WrongWords, kQueries * 0.05, kQueries * 0.02);
    // A wrong word is still echoed, so every query ends as either an echo or a lost echo.
    EXPECT_EQ(d.Stats().Echoes + d.Stats().LostEchoes, static_cast<uint32_t>(kQueries));
}

}  // namespace
}  // namespace nuvarosim
