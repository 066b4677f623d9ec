// Flow control of the FENTRA transmit path: the ledger of frames and markers written and the
// bound of what the adapter holds, from its answers and reports.
#include "usb/driver/FentraTransmitCredit.h"

#include <algorithm>

namespace fentra {

namespace link = nuvaro::usblink;

uint64_t SendOrderOf(const link::PacketBuffer& p) {
    uint64_t order = 0;
    for (size_t i = 0; i < 8; ++i) order |= uint64_t{p.bytes[kSendOrderOffset + i]} << (8 * i);
    return order;
}

void SetSendOrder(link::PacketBuffer& p, uint64_t order) {
    for (size_t i = 0; i < 8; ++i) p.bytes[kSendOrderOffset + i] = static_cast<uint8_t>(order >> (8 * i));
}

void TransmitCredit::Reset() {
    const uint64_t frames = bufferFrames_;
    *this = TransmitCredit{};
    bufferFrames_ = frames;
}

uint64_t TransmitCredit::SetBufferFrames(uint64_t frames) {
    bufferFrames_ = std::clamp<uint64_t>(frames, 1, kLargestBuffer);
    return bufferFrames_;
}

void TransmitCredit::Written(std::span<const uint8_t> bytes, std::span<const uint64_t> orders) {
    size_t pos = 0, frame = 0;
    while (pos + link::kHeaderSize <= bytes.size()) {
        if (bytes[pos] != link::kSync) {  // not a packet start: the adapter skips it too
            ++pos;
            continue;
        }
        const uint8_t type = bytes[pos + 1];
        const size_t n = bytes[pos + 2];
        if (pos + link::kHeaderSize + n > bytes.size()) break;
        const uint8_t* d = bytes.data() + pos + link::kHeaderSize;
        pos += link::kHeaderSize + n;
        const bool resent = type == link::kTransmitReport && n >= 1 && d[0] == link::kTransmitBufferFull;
        if (type == link::kFrameTransmit || resent) {
            Entry e;
            const uint64_t given = frame < orders.size() ? orders[frame] : 0;
            ++frame;
            e.order = given != 0 ? given : nextOrder_++;
            e.generation = generation_;
            const size_t skip = resent ? 1 : 0;
            e.length = static_cast<uint8_t>(std::min(n - skip, e.body.size()));
            std::copy_n(d + skip, e.length, e.body.begin());
            ledger_.push_back(e);
            ++written_;
        } else if (type == link::kReadRst) {
            Entry e;
            e.marker = true;
            e.framesBefore = written_;
            e.critical = critical_;
            ledger_.push_back(e);
            ++markersUnderWay_;
            lastMarkerFrames_ = written_;
        } else if (type == link::kAdapterCommand && n >= 2) {
            const uint32_t limit = std::min(d[1], link::kMaxTransmitLimit);
            if (d[0] == link::kCmdCriticalLimit) critical_ = limit;
            if (d[0] == link::kCmdReadyLimit) {
                ready_ = limit;
                readySinceAnswer_ = std::max(readySinceAnswer_, limit);
            }
        }
    }
    Trim();
}

void TransmitCredit::Trim() {
    while (ledger_.size() > kLedgerLimit) {
        const Entry e = ledger_.front();
        ledger_.pop_front();
        if (e.marker) {
            --markersUnderWay_;
            ++lostMarkers_;
        } else {
            Taken(e);
        }
    }
}

void TransmitCredit::LinkLost() {
    for (const Entry& e : ledger_) lostMarkers_ += e.marker ? 1 : 0;
    ledger_.clear();
    markersUnderWay_ = 0;
    lastMarkerFrames_ = written_;
    known_ = false;
    blocked_ = false;
}

void TransmitCredit::Bound(int64_t debt) {
    if (!known_ || debt < debt_) debt_ = debt;
    known_ = true;
}

void TransmitCredit::Taken(const Entry& e) {
    if (e.order < highestTaken_)
        ++reordered_;
    else
        highestTaken_ = e.order;
}

void TransmitCredit::Ready() {
    state_ = State::kCalm;
    // The report came after the last answered marker: the adapter had taken at least the frames
    // written before it. The ready limit is the highest that may have been in force meanwhile.
    const uint32_t ready = std::max(ready_, readySinceAnswer_);
    Bound(static_cast<int64_t>(ready) - static_cast<int64_t>(confirmed_));
}

bool TransmitCredit::MarkerAnswered() {
    while (!ledger_.empty() && !ledger_.front().marker) {
        Taken(ledger_.front());
        ledger_.pop_front();
    }
    if (ledger_.empty()) {
        ++lostMarkers_;
        return false;
    }
    const Entry m = ledger_.front();
    ledger_.pop_front();
    --markersUnderWay_;
    ++answers_;
    confirmed_ = m.framesBefore;
    blocked_ = false;
    if (state_ == State::kCalm) {
        // Not critical: below the critical limit in force, the higher one if it just changed.
        const uint32_t critical = std::max(m.critical, lastCritical_);
        if (critical > 0) {
            Bound(static_cast<int64_t>(critical) - 1 - static_cast<int64_t>(m.framesBefore));
        } else if (!known_) {
            // No limit, no reports: taken as full; frames go out one at a time.
            Bound(static_cast<int64_t>(bufferFrames_) - static_cast<int64_t>(written_));
        }
    }
    lastCritical_ = m.critical;
    readySinceAnswer_ = ready_;
    return true;
}

std::optional<uint64_t> TransmitCredit::Refused(std::span<const uint8_t> body) {
    // The adapter was fuller than the bound allowed: nothing new until a marker written after
    // this frame is answered, and no bound until fresh news.
    blocked_ = true;
    known_ = false;
    while (!ledger_.empty()) {
        const Entry e = ledger_.front();
        ledger_.pop_front();
        if (e.marker) {  // its answer should have come before this refusal
            --markersUnderWay_;
            ++lostMarkers_;
            continue;
        }
        if (e.length == body.size() && std::equal(body.begin(), body.end(), e.body.begin())) {
            if (e.generation != generation_) return std::nullopt;
            return e.order;
        }
        Taken(e);
    }
    return 0;  // not in the ledger: first of all
}

size_t TransmitCredit::Room() const {
    if (blocked_) return 0;
    if (known_) {
        const int64_t held = std::max<int64_t>(0, static_cast<int64_t>(written_) + debt_);
        if (held < static_cast<int64_t>(bufferFrames_)) return static_cast<size_t>(bufferFrames_ - held);
    }
    // Everything written is known to be taken or back, and the adapter is not critical: one
    // frame alone can be refused but never overtaken.
    if (markersUnderWay_ == 0 && confirmed_ == written_ && state_ != State::kCritical) return 1;
    return 0;
}

bool TransmitCredit::WantsMarker() const {
    if (markersUnderWay_ > 0) return false;
    if (written_ != lastMarkerFrames_ || blocked_) return true;
    // Without a bound the news comes from a marker, unless a ready report is due anyway.
    return !known_ && state_ != State::kCritical;
}

}  // namespace fentra
