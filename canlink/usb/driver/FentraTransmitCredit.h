// Flow control of the FENTRA transmit path from the adapter's own reports. The adapter keeps
// frames in a FIFO of at least kSmallestBuffer places and refuses a frame that finds it full; a
// later frame that finds room again would leave before the refused one. So the host writes a frame
// only while an upper bound of what the adapter holds leaves a place for it, whatever the bus load.
//
// The bound comes from the link alone, which is one ordered stream each way: after every batch the
// host writes a marker request (ask RST), and the adapter answers requests and reports in the order
// of the packets that caused them. A marker answered while the adapter's last report was not
// "critical" means it held fewer than the critical limit once it had taken every frame written
// before the marker; a "ready" report means it had drained to the ready limit after taking at least
// those. Every frame written since only adds one.
//
// The ledger also keeps the frames written in their order, so that a frame the adapter refuses
// anyway (frames it was sent behind the host's back, or a smaller buffer than promised) goes back
// to its place, and a frame the adapter took after a later one is counted as reordered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "usb/UsbLinkPacket.h"

namespace fentra {

// A refused frame waits in the frame transmit queue as the adapter sent it back (a transmit
// report); its place in the sender's order is kept behind the packet, where received frames keep
// their reception time.
inline constexpr size_t kSendOrderOffset = 20;
uint64_t SendOrderOf(const nuvaro::usblink::PacketBuffer& p);
void SetSendOrder(nuvaro::usblink::PacketBuffer& p, uint64_t order);

// The marker request: 0F 62 00 (ask RST). Its answer only refreshes the stored RST value, and no
// caller waits for it in an answer queue, so markers take nobody's answer.
inline constexpr std::array<uint8_t, 3> kMarkerRequest = {nuvaro::usblink::kSync, nuvaro::usblink::kReadRst,
                                                          0};

class TransmitCredit {
public:
    // Frames every adapter model holds; the buffer size is not reported.
    static constexpr uint64_t kSmallestBuffer = 20;
    // The most a caller may claim an adapter holds (FENTRA_SetAdapterBufferFrames).
    static constexpr uint64_t kLargestBuffer = 1024;
    // Frames remembered at most while no marker is answered (an adapter that stopped answering).
    static constexpr size_t kLedgerLimit = 4096;

    // The adapter is empty and has been given no limits (open); the buffer size stays.
    void Reset();
    // Frames the adapter holds, as the caller knows it, clamped to [1, kLargestBuffer]. More than
    // the adapter really holds brings refusals, and a frame may then leave after a later one
    // (counted in Reordered()). Returns the value in force.
    uint64_t SetBufferFrames(uint64_t frames);
    uint64_t BufferFrames() const { return bufferFrames_; }

    // ---- in the order the bytes go on the link, before they are written ----
    // Notes the whole packets of a write: frame packets (type 0x40, or a refused frame sent back
    // as its transmit report) take their place in the sender's order from `orders`, one per frame,
    // 0 or missing for a frame not written before; markers; the two limit commands.
    void Written(std::span<const uint8_t> bytes, std::span<const uint64_t> orders = {});
    // The written bytes may not have reached the adapter (failed write, purge): the answers of
    // markers under way may never come and the frames under way may or may not be in the adapter.
    void LinkLost();
    // The caller emptied the transmit queue: frames written so far that the adapter refuses are
    // not sent again.
    void Cleared() { ++generation_; }

    // ---- in the order the adapter's packets arrive ----
    void Critical() { state_ = State::kCritical; }
    void Ready();
    void Neither() { state_ = State::kUndecided; }
    // An answer to a marker; false when none was under way (an answer nobody asked the ledger for).
    bool MarkerAnswered();
    // A refused frame (body = frame information, identifier, data): its place in the sender's
    // order, or nothing when it is not to be sent again (cleared, or not written by this host).
    std::optional<uint64_t> Refused(std::span<const uint8_t> body);

    // ---- for the writer ----
    // Frames that may be written now.
    size_t Room() const;
    // A marker should go out on its own: the ledger waits for news no report would bring.
    bool WantsMarker() const;
    bool MarkerUnderWay() const { return markersUnderWay_ > 0; }
    // Markers answered so far.
    uint64_t Answers() const { return answers_; }

    // Frames the adapter took after a frame written later (they left the adapter out of order).
    uint64_t Reordered() const { return reordered_; }
    // Answers to markers that never came or came unasked for.
    uint64_t LostMarkers() const { return lostMarkers_; }

private:
    enum class State { kCalm, kCritical, kUndecided };
    struct Entry {
        bool marker = false;
        uint64_t order = 0;         // frames: place in the sender's order
        uint64_t generation = 0;    // frames: Cleared() calls before it was written
        uint64_t framesBefore = 0;  // markers: frames written before it
        uint32_t critical = 0;      // markers: the critical limit in force when it was written
        uint8_t length = 0;
        std::array<uint8_t, 13> body{};
    };

    void Bound(int64_t debt);
    void Taken(const Entry& e);
    void Trim();

    uint64_t bufferFrames_ = kSmallestBuffer;
    std::deque<Entry> ledger_;  // written, not yet known to be taken or refused
    uint64_t written_ = 0;      // frames written since the reset
    uint64_t nextOrder_ = 1;
    uint64_t generation_ = 0;
    // The adapter holds at most written_ + debt_ frames, while known_.
    bool known_ = true;
    int64_t debt_ = 0;
    // After a refusal nothing new goes out until a marker written after it is answered: every
    // refusal of what was under way is back in the queue by then.
    bool blocked_ = false;
    uint64_t confirmed_ = 0;  // frames written before the last answered marker
    size_t markersUnderWay_ = 0;
    uint64_t lastMarkerFrames_ = 0;  // frames written before the last marker written
    State state_ = State::kCalm;
    uint32_t critical_ = 0, ready_ = 0;   // limits in force, as written
    uint32_t lastCritical_ = 0;           // the one the last answered marker found
    uint32_t readySinceAnswer_ = 0;       // the highest ready limit since then
    uint64_t highestTaken_ = 0;
    uint64_t reordered_ = 0, lostMarkers_ = 0, answers_ = 0;
};

}  // namespace fentra
