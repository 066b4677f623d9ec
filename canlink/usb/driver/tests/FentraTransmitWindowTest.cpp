// FENTRA transmit window, white-box: frame lengths on the wire as the bus counts them and the
// in-flight estimate the transmit thread keeps from the wire time and the adapter's reports.
#include <random>

#include "FentraSimBench.h"
#include "core/Sja1000Registers.h"
#include "usb/UsbLinkPacket.h"
#include "usb/driver/FentraTransmitWindow.h"

namespace fentra_test {
namespace {

namespace link = nuvaro::usblink;
using Clock = fentra::TransmitWindow::Clock;

TEST(FentraTransmitWindow, FrameLengthOnTheWireMatchesTheBus) {
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const bool extended = (i & 1) != 0;
        CANMsg m =
            extended ? Extended(rng() & 0x1FFFFFFF, {}) : Standard(static_cast<uint16_t>(rng() & 0x7FF), {});
        m.RTR = (i % 7) == 0;
        m.DLC = static_cast<uint8_t>(rng() % 9);
        // Runs of equal bits (0x00, 0xFF) need the most stuff bits.
        for (auto& d : m.Data)
            d = (i % 3 == 0) ? static_cast<uint8_t>(rng() & 1 ? 0xFF : 0x00) : static_cast<uint8_t>(rng());
        link::LinkFrame f;
        f.extended = extended;
        f.remote = m.RTR != 0;
        f.dlc = m.DLC;
        f.id11 = m.Id11;
        f.id18 = m.Id18;
        std::copy_n(m.Data, 8, f.data.begin());
        uint8_t body[13] = {};
        link::EncodeFrameBody(f, body);
        ASSERT_EQ(fentra::BodyWireBits(body), nuvarosim::CanFrameBits(m)) << "frame " << i;
    }
}

TEST(FentraTransmitWindow, EstimateFollowsTheWireAndTheReports) {
    using std::chrono::microseconds;
    EXPECT_EQ(fentra::WindowFrames(15), 14u);
    EXPECT_EQ(fentra::WindowFrames(2), 1u);
    EXPECT_EQ(fentra::WindowFrames(0), 1u);  // no limit sent: one frame at a time
    EXPECT_EQ(nuvarolink::sja1000::BitTimeNs(0x00, 0x14, 16000000), 1000u);   // 1 Mbit/s
    EXPECT_EQ(nuvarolink::sja1000::BitTimeNs(0x03, 0x1C, 16000000), 8000u);   // 125 kbit/s

    fentra::TransmitWindow w;
    const auto t0 = Clock::now();
    EXPECT_EQ(w.Room(4, t0), 4u);
    for (int i = 0; i < 3; ++i) w.Written(microseconds(100), t0);  // leave at +100, +200, +300
    EXPECT_EQ(w.Room(4, t0), 1u);
    EXPECT_EQ(w.UntilRoom(4, 1, t0), Clock::duration::zero());
    EXPECT_EQ(w.UntilRoom(4, 3, t0), microseconds(200));  // two must leave first
    EXPECT_EQ(w.InFlight(t0 + microseconds(150)), 2u);
    // A frame written later queues behind the others.
    w.Written(microseconds(100), t0 + microseconds(150));
    EXPECT_EQ(w.InFlight(t0 + microseconds(350)), 1u);
    EXPECT_EQ(w.InFlight(t0 + microseconds(400)), 0u);

    // A ready report of 2 when none are believed in flight: two leave one after the other.
    const auto t1 = t0 + microseconds(1000);
    w.Holds(2, microseconds(50), t1);
    EXPECT_EQ(w.InFlight(t1), 2u);
    EXPECT_EQ(w.InFlight(t1 + microseconds(60)), 1u);
    // More believed than reported: the oldest are gone.
    for (int i = 0; i < 5; ++i) w.Written(microseconds(100), t1);
    w.Holds(3, microseconds(50), t1);
    EXPECT_EQ(w.InFlight(t1), 3u);
}

}  // namespace
}  // namespace fentra_test
