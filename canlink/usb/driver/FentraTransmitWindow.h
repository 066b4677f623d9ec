// Flow control of the FENTRA transmit thread. The adapter holds only a few frames; it reports
// "critical" when its buffer reaches the critical limit and "ready" when it has drained to the
// ready limit, and refuses a frame outright when it is full. A refused frame that a later frame
// of the same write overtakes is reordered for good, so the host keeps fewer frames in flight
// than the critical limit: it counts what it wrote, lets each frame leave at its exact time on
// the wire at the bus's bit time, and corrects the estimate on every ready report or refusal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "usb/UsbLinkPacket.h"

namespace fentra {

// Bits a data or remote frame occupies on the bus: start of frame to end of frame with its stuff
// bits, plus the 3-bit intermission. `body` is frame information, identifier and data as in a
// frame packet (an SJA1000 transmit image has the same layout). Counted as the bus counts them.
uint32_t BodyWireBits(const uint8_t* body);

// Frames the host may keep in the adapter: one below the critical limit, so that a private bus
// never raises "critical" and never refuses; at least one frame.
uint32_t WindowFrames(uint32_t criticalLimit);

// A refused frame waits in the frame transmit queue as the adapter sent it back (a transmit
// report); its place in the sender's order is kept behind the packet, where received frames keep
// their reception time.
inline constexpr size_t kSendOrderOffset = 20;
uint64_t SendOrderOf(const nuvaro::usblink::PacketBuffer& p);
void SetSendOrder(nuvaro::usblink::PacketBuffer& p, uint64_t order);

class TransmitWindow {
public:
    using Clock = std::chrono::steady_clock;

    // Frames believed to be in the adapter at `now`.
    size_t InFlight(Clock::time_point now);
    // Frames that may be written at `now` without exceeding `window`.
    size_t Room(size_t window, Clock::time_point now);
    // Time until at least `frames` of room open up (zero if they already have).
    Clock::duration UntilRoom(size_t window, size_t frames, Clock::time_point now);

    // A frame of `wireTime` was written at `now`; it leaves after everything before it.
    void Written(Clock::duration wireTime, Clock::time_point now);
    // The adapter has `frames` left (a ready report, or `window` after a refusal): the estimate is
    // set to that many, keeping what it knows of the frames still queued.
    void Holds(size_t frames, Clock::duration frameTime, Clock::time_point now);
    void Clear() { ends_.clear(); }

private:
    std::deque<Clock::time_point> ends_;  // when each frame in flight leaves the bus
};

}  // namespace fentra
