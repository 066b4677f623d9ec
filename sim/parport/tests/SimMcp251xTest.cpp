// The simulated MCP2510/MCP2515 driven directly on its pins: bit timing from CNF1..3, SPI
// decoding and register rules, transmit priority and error counting on a manual-clock bus.
#include <gtest/gtest.h>

#include <vector>

#include "nuvarosim/SimMcp251x.h"
#include "nuvarosim/VirtualCanBus.h"

using namespace nuvarosim;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// Port lines as the LORNEX adapter wires them.
constexpr uint8_t kReset = 0x01, kCs = 0x02, kSi = 0x04, kSck = 0x08;
constexpr uint8_t kIdle = kReset | kCs;

// A minimal SPI host: mode 0,0, most significant bit first, sampling after the rising edge.
Bytes Transfer(SimMcp251x& chip, const Bytes& out, size_t readCount) {
    const uint8_t selected = kReset;
    chip.WriteLines(selected);
    auto clockByte = [&](uint8_t byte) {
        uint8_t in = 0;
        for (int bit = 7; bit >= 0; --bit) {
            const uint8_t si = ((byte >> bit) & 1) ? kSi : 0;
            chip.WriteLines(selected | si);
            chip.WriteLines(selected | si | kSck);
            in = static_cast<uint8_t>((in << 1) | (chip.SerialOut() ? 1 : 0));
        }
        chip.WriteLines(selected);
        return in;
    };
    for (uint8_t b : out) clockByte(b);
    Bytes in;
    for (size_t i = 0; i < readCount; ++i) in.push_back(clockByte(0));
    chip.WriteLines(kIdle);
    return in;
}

void Write(SimMcp251x& chip, uint8_t address, Bytes values) {
    values.insert(values.begin(), {0x02, address});
    Transfer(chip, values, 0);
}

uint8_t Read(SimMcp251x& chip, uint8_t address) { return Transfer(chip, {0x03, address}, 1)[0]; }

// Configuration mode, 500 kbit/s, then the given operation mode (CANCTRL value).
void BringUp(SimMcp251x& chip, uint8_t canctrl) {
    chip.WriteLines(0);
    chip.WriteLines(kIdle);
    Write(chip, 0x28, {0x02, 0xA0, 0x01});  // CNF3, CNF2, CNF1
    Write(chip, 0x0F, {canctrl});
}

}  // namespace

TEST(SimMcp251x, BitTimeFollowsTheCnfRegistersAtTwentyMegahertz) {
    struct Case {
        uint8_t cnf1, cnf2, cnf3;
        uint32_t ns;
    };
    const Case cases[] = {
        {0x27, 0xBF, 0x07, 100000},  // 25 quanta of 4 us
        {0x03, 0xA0, 0x02, 4000},    // 10 quanta of 400 ns
        {0x00, 0xA0, 0x02, 1000},   {0x3F, 0xFF, 0x07, 160000},  // largest prescaler and segments
        {0x00, 0x1A, 0x07, 1200},    // phase 2 from phase 1 (4) without BTLMODE: 1 + 3 + 4 + 4
        {0x00, 0x00, 0x00, 500},     // 1 + 1 + 1 + the 2-quantum minimum
    };
    for (const auto& c : cases)
        EXPECT_EQ(McpBitTimeNs(c.cnf1, c.cnf2, c.cnf3), c.ns) << int(c.cnf1) << "/" << int(c.cnf2);
}

TEST(SimMcp251x, SpiRegistersAndModes) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    SimMcp251x chip;
    chip.AttachTo(bus);
    chip.WriteLines(kIdle);
    EXPECT_EQ(Read(chip, 0x0E) >> 5, 4) << "configuration mode after reset";
    Write(chip, 0x00, {0xAA, 0x55});
    EXPECT_EQ(Transfer(chip, {0x03, 0x00}, 2), (Bytes{0xAA, 0x55})) << "sequential read";
    Write(chip, 0x2C, {0xFF});
    Transfer(chip, {0x05, 0x2C, 0x0F, 0x00}, 0);  // bit modify clears the low half
    EXPECT_EQ(Read(chip, 0x2C), 0xF0);
    EXPECT_EQ(Transfer(chip, {0xA0}, 2), (Bytes{0x80, 0x80})) << "READ STATUS (TX2IF) repeats";

    Write(chip, 0x28, {0x02, 0xA0, 0x03});
    Write(chip, 0x0F, {0x04});
    EXPECT_EQ(chip.OperationMode(), 0);
    EXPECT_EQ(chip.BitTimeNs(), 4000u);
    Write(chip, 0x00, {0x11});  // filters only change in configuration mode
    EXPECT_EQ(Read(chip, 0x00), 0xAA);
    chip.SetModeNeverReached(true);
    Write(chip, 0x0F, {0x64});
    EXPECT_EQ(Read(chip, 0x0E) >> 5, 0);
    chip.SetModeNeverReached(false);
    Write(chip, 0x0F, {0x64});
    EXPECT_EQ(chip.OperationMode(), 3);
    Transfer(chip, {0xC0}, 0);  // RESET instruction
    EXPECT_EQ(chip.OperationMode(), 4);
    EXPECT_EQ(chip.BitTimeNs(), 0u);
    EXPECT_EQ(Read(chip, 0x00), 0x00);
}

TEST(SimMcp251x, HighestPriorityBufferGoesFirstAndALoneSenderTurnsErrorPassive) {
    VirtualCanBus bus(VirtualCanBus::Clock::kManual);
    SimMcp251x chip, other;
    chip.AttachTo(bus);
    other.AttachTo(bus);
    BringUp(chip, 0x04);
    BringUp(other, 0x04);
    Write(other, 0x0F, {0x84});
    Write(other, 0x60, {0x60});  // receive anything
    Write(other, 0x0F, {0x04});
    // Three buffers with priorities 0, 2, 3 in buffers 0, 1, 2; requested together by RTS.
    Write(chip, 0x30, {0x00, 0x00, 0x20, 0x00, 0x00, 0x01, 0xB0});
    Write(chip, 0x40, {0x02, 0x00, 0x40, 0x00, 0x00, 0x01, 0xB1});
    Write(chip, 0x50, {0x03, 0x00, 0x60, 0x00, 0x00, 0x01, 0xB2});
    Transfer(chip, {0x87}, 0);
    std::vector<uint8_t> order;
    for (int i = 0; i < 3; ++i) {
        for (int step = 0; step < 100 && !(Read(other, 0x2C) & 0x01); ++step) bus.AdvanceBy(10us);
        order.push_back(Transfer(other, {0x90}, 6)[5]);  // READ RX BUFFER clears the flag
    }
    EXPECT_EQ(order, (Bytes{0xB2, 0xB1, 0xB0}));
    EXPECT_EQ(Transfer(chip, {0xA0}, 1)[0], 0xA8) << "all sent: TXnIF set, no request left";

    other.DetachFromBus();
    Write(chip, 0x31, {0x00, 0x00, 0x00, 0x00, 0x00});
    Transfer(chip, {0x81}, 0);
    bus.AdvanceBy(50ms);  // never acknowledged: retried, the counter stops at error-passive
    EXPECT_EQ(Read(chip, 0x1C), 128);
    EXPECT_EQ(Read(chip, 0x2D), 0x15) << "EWARN, TXWAR, TXEP";
    EXPECT_NE(Read(chip, 0x30) & 0x18, 0) << "TXREQ and TXERR";
    Write(chip, 0x0F, {0x84});
    EXPECT_EQ(Read(chip, 0x1C), 0);
    EXPECT_EQ(Read(chip, 0x30) & 0x48, 0x40) << "aborted by configuration mode";
}
