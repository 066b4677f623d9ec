// Wiring of a simulated GALDIR gateway, its bus and its KETRION device, and its network faults.
#include "nuvarosim/GaldirFlashRig.h"

#include <charconv>
#include <string_view>

#include "nuvarosim/FlashRig.h"

namespace nuvarosim {
namespace {

// The watcher waits in slices of this length so that it sees stop_ soon after the destructor sets
// it; the destructor's join therefore waits at most about one slice.
constexpr auto kWatchSlice = std::chrono::milliseconds(50);
// Upper bound for the delay fault: ParseNumber rejects "delay=60001" while "delay=60000" passes.
constexpr uint32_t kMaxDelayMs = 60'000;

// Succeeds only when the whole text is one number that fits in Number and is at most max. ""
// fails, "12x" fails because from_chars stops at 'x', and a value too large for Number fails on
// its error code.
template <class Number>
bool ParseNumber(std::string_view text, Number max, Number& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && out <= max;
}

}  // namespace

// Removes the fault items from a comma-separated list and leaves the other items in text, in their
// order. For example, "mute,x,delay=5,y" sets silent and a 5 ms delay and leaves "x,y". A repeated
// item overwrites the earlier one. On the first malformed value it fills error and returns
// nullopt, and text is left as it was.
std::optional<GatewayFaults> TakeGatewayFaults(std::string& text, std::string& error) {
    GatewayFaults faults;
    std::string rest;
    std::string_view items = text;
    while (!items.empty()) {
        const std::size_t comma = items.find(',');
        const std::string_view item = items.substr(0, comma);
        // Once the last item has been taken, items becomes empty and the loop ends. A trailing
        // comma also yields an empty view here, so it adds no empty item.
        items = comma == std::string_view::npos ? std::string_view() : items.substr(comma + 1);
        constexpr std::string_view kReset = "reset=", kVanish = "vanish=", kDelay = "delay=";
        // Only the exact word counts: "mute=1" is kept in the rest.
        if (item == "mute") {
            faults.silent = true;
        } else if (item.substr(0, kReset.size()) == kReset) {
            uint64_t frames = 0;
            if (!ParseNumber(item.substr(kReset.size()), UINT64_MAX, frames)) {
                error = "fault 'reset' needs a number of frames, not '" +
                        std::string(item.substr(kReset.size())) + "'";
                return std::nullopt;
            }
            faults.resetAfterFrames = frames;
        } else if (item.substr(0, kVanish.size()) == kVanish) {
            uint64_t frames = 0;
            if (!ParseNumber(item.substr(kVanish.size()), UINT64_MAX, frames)) {
                error = "fault 'vanish' needs a number of frames, not '" +
                        std::string(item.substr(kVanish.size())) + "'";
                return std::nullopt;
            }
            faults.vanishAfterFrames = frames;
        } else if (item.substr(0, kDelay.size()) == kDelay) {
            uint32_t ms = 0;
            if (!ParseNumber(item.substr(kDelay.size()), kMaxDelayMs, ms)) {
                error = "fault 'delay' needs milliseconds (0-60000), not '" +
                        std::string(item.substr(kDelay.size())) + "'";
                return std::nullopt;
            }
            faults.delay = std::chrono::milliseconds(ms);
        } else {
            // The comma goes only between kept items, so removed items leave no gaps.
            if (!rest.empty()) rest += ',';
            rest += item;
        }
    }
    // Text is rewritten only after every item has parsed.
    text = rest;
    return faults;
}

// The device runs at the rig's fixed bit rate. The network faults go to the gateway before any
// client can connect. When both vanish and reset are given, only vanish gets a watcher thread.
GaldirFlashRig::GaldirFlashRig(const GaldirFlashRigOptions& options)
    : bus_(VirtualCanBus::Clock::kRealTime),
      device_(bus_, BitTimeNs(kFlashRigKbitPerSecond), options.device),
      gateway_(bus_, options.gateway) {
    if (options.network.silent) gateway_.SetSilent(true);
    // A zero delay leaves the gateway's link latency as it is.
    if (options.network.delay.count() > 0) gateway_.SetLinkLatency(options.network.delay);
    if (options.network.vanishAfterFrames)
        watcher_ =
            std::thread([this, frames = *options.network.vanishAfterFrames] { WatchForReset(frames, true); });
    else if (options.network.resetAfterFrames)
        watcher_ =
            std::thread([this, frames = *options.network.resetAfterFrames] { WatchForReset(frames, false); });
}

// The watcher uses gateway_, and members are destroyed only after this body has run, so it must be
// stopped and joined here first.
GaldirFlashRig::~GaldirFlashRig() {
    stop_.store(true);
    if (watcher_.joinable()) watcher_.join();
}

// Polls the gateway's statistics until framesFromHost reaches frames, then fires once. WaitUntil
// tests the condition before waiting, so frames = 0 fires at once. When forGood is set the gateway
// also refuses, so the host cannot reconnect.
void GaldirFlashRig::WatchForReset(uint64_t frames, bool forGood) {
    while (!stop_.load()) {
        if (gateway_.WaitUntil(
                [frames](const SimGaldirAdapter::Stats& s) { return s.framesFromHost >= frames; },
                kWatchSlice)) {
            // Refusing is set before the reset. A reset alone would close the connections but keep
            // the listener, and the host could reconnect before refusing took effect.
            if (forGood) gateway_.SetRefusing(true);
            gateway_.ResetConnection();
            // Marks that the fault has fired. The thread then ends, and no second reset follows.
            reset_.store(true);
            return;
        }
    }
}

}  // namespace nuvarosim
