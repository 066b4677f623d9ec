// The LORNEX driver at the level of the port lines: the 17-value byte blocks, the reads, the
// chip-select framing and the transmit-request forms of each variant, recorded by the port
// layer's simulator backend and decoded here by an SPI decoder of the test's own.
#include "LornexTestRig.h"

#include <vector>

using namespace lornex_test;
using Values = std::vector<uint8_t>;

namespace {

constexpr uint8_t kCs = 0x02, kSi = 0x04, kSck = 0x08;

struct Transaction {
    Values mosi;         // bytes clocked in while selected
    int clocks = 0;      // rising clock edges, sent and received bytes alike
};

struct Lines {
    std::vector<Transaction> transactions;
    Values outside;      // values written while the controller is not selected
};

// Splits recorded data-register values into chip-select frames and decodes the data line on
// each rising clock edge.
Lines Decode(const Values& values, uint8_t previous = 0x03) {
    Lines out;
    uint8_t shift = 0;
    int bits = 0;
    for (uint8_t v : values) {
        const bool selected = !(v & kCs), wasSelected = !(previous & kCs);
        if (selected && !wasSelected) {
            out.transactions.emplace_back();
            bits = 0;
        }
        if (selected && (v & kSck) && !(previous & kSck)) {
            auto& t = out.transactions.back();
            ++t.clocks;
            shift = static_cast<uint8_t>((shift << 1) | ((v & kSi) ? 1 : 0));
            if (++bits == 8) {
                t.mosi.push_back(shift);
                bits = 0;
            }
        }
        if (!selected && !wasSelected) out.outside.push_back(v);
        previous = v;
    }
    return out;
}

// Status-register values that make the driver read `bytes`.
Values StatusFor(const Values& bytes) {
    Values out;
    for (uint8_t b : bytes) {
        for (int bit = 7; bit >= 0; --bit) out.push_back(((b >> bit) & 1) ? 0x40 : 0xBF);
    }
    return out;
}

class LornexLines : public Rig {
protected:
    // Runs fn with the SPI lock held (the service thread waits) and returns the lines it wrote.
    template <typename Fn>
    Values Record(Fn&& fn) {
        LORNEX_EnterCriticalSectionSPI();
        port_->StartRecording();
        fn();
        auto values = port_->Recorded();
        port_->ScriptStatusReads({});
        LORNEX_LeaveCriticalSectionSPI();
        return values;
    }
};

}  // namespace

TEST_F(LornexLines, OpenResetsThenWritesAndReadsBackThePresencePattern) {
    port_->StartRecording();
    ASSERT_TRUE(Open(CAN_SPEED_250));
    const Values v = port_->Recorded();
    // Reset line low, then reset and chip select released; chip select low from shadow 0x03.
    const Values head(v.begin(), v.begin() + 3);
    EXPECT_EQ(head, (Values{0x00, 0x03, 0x01}));
    // 0x02 (WRITE): data low for six bits, high for bit 1; each bit clock 0, then clock 1; the
    // 17th value returns to the shadow.
    const Values write(v.begin() + 3, v.begin() + 20);
    EXPECT_EQ(write, (Values{0x01, 0x09, 0x01, 0x09, 0x01, 0x09, 0x01, 0x09, 0x01, 0x09, 0x01, 0x09, 0x05,
                             0x0D, 0x01, 0x09, 0x01}));
    const Lines lines = Decode(Values(v.begin() + 2, v.end()));
    ASSERT_GE(lines.transactions.size(), 2u);
    EXPECT_EQ(lines.transactions[0].mosi, (Values{0x02, 0x00, 0xAA}));
    EXPECT_EQ(v[2 + 1 + 3 * 17], 0x03);  // chip select released, clock low
    EXPECT_EQ(lines.transactions[1].mosi, (Values{0x03, 0x00, 0x00}));  // READ 0x00 and 8 clocks
    EXPECT_EQ(lines.transactions[1].clocks, 24);
}

TEST_F(LornexLines, ReadsTakeBitSixOfEachSampleAndStopAfterTheLength) {
    ASSERT_TRUE(Open(CAN_SPEED_250, 0));
    uint8_t value = 0;
    Record([&] {
        port_->ScriptStatusReads(Values(8, 0x40));
        value = LORNEX_ReadTEC();
    });
    EXPECT_EQ(value, 0xFF);
    Record([&] {
        port_->ScriptStatusReads(Values(8, 0xBF));  // every other input line high
        value = LORNEX_ReadTEC();
    });
    EXPECT_EQ(value, 0x00);

    struct Case {
        uint8_t dlc;
        size_t dataRead;
    };
    for (const Case c : {Case{0x03, 3}, Case{0x0F, 8}, Case{0x08, 8}}) {
        uint8_t image[kLornexImageBytes];
        std::fill(std::begin(image), std::end(image), 0xEE);
        const Values sent = {0x24, 0x60, 0x00, 0x00, c.dlc, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
        const Lines lines = Decode(Record([&] {
            port_->ScriptStatusReads(StatusFor(sent));
            LORNEX_Get(1, image);
        }));
        ASSERT_EQ(lines.transactions.size(), 2u);
        EXPECT_EQ(lines.transactions[0].mosi[0], 0x03);
        EXPECT_EQ(lines.transactions[0].mosi[1], 0x71);
        EXPECT_EQ(lines.transactions[0].clocks, 16 + 8 * static_cast<int>(5 + c.dataRead)) << int(c.dlc);
        EXPECT_EQ(lines.transactions[1].mosi, (Values{0x05, 0x2C, 0x02, 0x00}));  // clear RX1IF
        for (size_t i = 0; i < kLornexImageBytes; ++i) {
            EXPECT_EQ(image[i], i < 5 + c.dataRead ? sent[i] : 0) << "dlc " << int(c.dlc) << " byte " << i;
        }
    }
    uint8_t untouched[kLornexImageBytes] = {0xEE};
    EXPECT_TRUE(Record([&] { LORNEX_Get(2, untouched); }).empty());
    EXPECT_EQ(untouched[0], 0xEE);
}

TEST_F(LornexLines, TransmitRequestsTakeEachVariantsForm) {
    const uint8_t image[kLornexImageBytes] = {0x24, 0x60, 0x00, 0x00, 0x02, 0xAA, 0xBB};
    const Values loadTail = {0x24, 0x60, 0x00, 0x00, 0x02, 0xAA, 0xBB};
    struct Case {
        uint32_t variant;
        uint8_t buffer;
        Values load;           // bytes before the image
        Values rts;            // RTS transaction, empty for a pin pulse
        Values pulse;          // values outside chip select
    };
    const Case cases[] = {
        {0, 0, {0x02, 0x31}, {}, {0x13, 0x03}}, {0, 1, {0x02, 0x41}, {}, {0x23, 0x03}},
        {0, 2, {0x02, 0x51}, {0x84}, {}},       {1, 0, {0x40}, {}, {0x13, 0x03}},
        {1, 1, {0x42}, {}, {0x23, 0x03}},       {1, 2, {0x44}, {0x84}, {}},
        {2, 0, {0x02, 0x31}, {0x81}, {}},       {2, 1, {0x02, 0x41}, {0x82}, {}},
        {3, 2, {0x02, 0x51}, {0x84}, {}},
    };
    uint32_t openVariant = 99;
    for (const auto& c : cases) {
        if (c.variant != openVariant) {
            LORNEX_Close();
            auto chip = std::make_shared<nuvarosim::SimMcp251x>(
                nuvarosim::SimMcp251xConfig{.bufferInstructions = c.variant == 1});
            chip_ = chip;
            port_->Connect(chip_);
            ASSERT_TRUE(Open(CAN_SPEED_250, c.variant));
            openVariant = c.variant;
            EXPECT_TRUE(Record([] { LORNEX_Send(3, nullptr); }).empty());
            uint8_t none[kLornexImageBytes] = {};
            EXPECT_TRUE(Record([&] { LORNEX_Send(3, none); }).empty()) << "buffer 3 writes nothing";
        }
        const Lines lines = Decode(Record([&] { LORNEX_Send(c.buffer, image); }));
        Values load = c.load;
        load.insert(load.end(), loadTail.begin(), loadTail.end());
        ASSERT_GE(lines.transactions.size(), 1u);
        EXPECT_EQ(lines.transactions[0].mosi, load) << c.variant << "/" << int(c.buffer);
        ASSERT_EQ(lines.transactions.size(), c.rts.empty() ? 1u : 2u) << c.variant << "/" << int(c.buffer);
        if (!c.rts.empty()) {
            EXPECT_EQ(lines.transactions[1].mosi, c.rts);
        }
        EXPECT_EQ(lines.outside, c.pulse) << c.variant << "/" << int(c.buffer);
    }
}

TEST_F(LornexLines, BitRateRegistersAreWrittenInOrder) {
    ASSERT_TRUE(Open(CAN_SPEED_250));
    const Lines lines = Decode(Record([] { LORNEX_SetCANSpeed(CAN_SPEED_125, true); }));
    ASSERT_EQ(lines.transactions.size(), 3u);
    EXPECT_EQ(lines.transactions[0].mosi, (Values{0x02, 0x2A, 0x07}));
    EXPECT_EQ(lines.transactions[1].mosi, (Values{0x02, 0x29, 0xA0}));
    EXPECT_EQ(lines.transactions[2].mosi, (Values{0x02, 0x28, 0x02}));
    EXPECT_TRUE(Decode(Record([] { LORNEX_SetCANSpeed(CAN_SPEED_125, false); })).transactions.empty());
}
