// The KETRION device on the virtual bus, the image comparison after a run, and the fault text.
#include <gtest/gtest.h>

#include <vector>

#include "ketrion/KetrionProtocol.h"
#include "nuvarosim/FaultList.h"
#include "nuvarosim/KetrionBusNode.h"

namespace nuvarosim {
namespace {

using namespace std::chrono_literals;

CANMsg Command(std::initializer_list<uint8_t> bytes) {
    CANMsg m{};
    m.Id11 = ketrion::kBootloaderCanId;
    m.Id29 = ketrion::kBootloaderCanId;
    m.DLC = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), m.Data);
    return m;
}

struct Host : CanBusNode {
    std::vector<CANMsg> received;
    void OnFrame(const CANMsg& frame, SimTime) override { received.push_back(frame); }
};

TEST(KetrionBusNode, AnswersOnTheBusAndComparesWithTheImage) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    const uint32_t bitTime = BitTimeNs(250);
    KetrionBusNode device(bus, bitTime);
    Host host;
    const auto hostId = bus.Attach(host, bitTime);
    // Request ("BOOT"), prepare, write 0x11223344 at HEX 0x400 (device 0x200), read back.
    for (const CANMsg& frame :
         {Command({'B', 'O', 'O', 'T'}), Command({0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
          Command({0x81, 0x00, 0x02, 0x00, 0x44, 0x33, 0x22, 0x11}),
          Command({0x82, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})})
        bus.Transmit(hostId, frame);
    bus.AdvanceBy(50ms);
    ASSERT_EQ(host.received.size(), 1u);
    const CANMsg& echo = host.received[0];
    EXPECT_EQ(echo.Data[0], 0x82);
    EXPECT_EQ(echo.Data[4], 0x44);
    EXPECT_EQ(echo.Data[7], 0x11);

    ketrion::FlashRecord record{0x400, 1, {0x11223344}};
    EXPECT_EQ(device.CompareWithImage({record}), "");
    record.Words[0] = 0x11223345;
    EXPECT_NE(device.CompareWithImage({record}).find("device address 0x000200"), std::string::npos);
    // Records that overlap: the device holds what was written last.
    EXPECT_EQ(device.CompareWithImage({record, ketrion::FlashRecord{0x400, 1, {0x11223344}}}), "");
    EXPECT_NE(device.CompareWithImage({}).find("2 written 16-bit units"), std::string::npos);
    bus.Detach(hostId);
}

TEST(FaultList, Texts) {
    std::string error;
    auto f = ParseFaultList("lost=0.1,wrong=0.05,higher=0.02,lower=0.03,late=0.8", error);
    ASSERT_TRUE(f) << error;
    EXPECT_DOUBLE_EQ(f->LostEcho, 0.1);
    EXPECT_DOUBLE_EQ(f->WrongWord, 0.05);
    EXPECT_DOUBLE_EQ(f->HigherAddress, 0.02);
    EXPECT_DOUBLE_EQ(f->LowerAddress, 0.03);
    EXPECT_DOUBLE_EQ(f->LateEcho, 0.8);  // together exactly 1: every query misbehaves
    EXPECT_FALSE(f->Silent);
    f = ParseFaultList("silent", error);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->Silent);
    EXPECT_TRUE(ParseFaultList("", error));
    for (const char* bad : {"lost", "lost=", "lost=1.5", "lost=-0.1", "lost=x", "gone=0.1", "silent,wrong=2",
                            // Tried in turn on one draw: together they cannot exceed every query.
                            "lost=0.6,wrong=0.5", "late=1,lost=0.01"}) {
        EXPECT_FALSE(ParseFaultList(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace nuvarosim
