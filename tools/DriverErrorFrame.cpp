// LORNEX reports each error flag of its controller with a code of its own; FENTRA formats its
// bus-off and error-status packets into one text with the counters.
#include "DriverErrorFrame.h"

#include <charconv>
#include <mutex>
#include <utility>

#include "core/CanIdentifier.h"

namespace nuvaro::tools {
namespace {

// FENTRA passes its formatted status texts with this code, and texts with any other code are
// ignored.
constexpr int32_t kFentraFormattedText = 255;
constexpr uint8_t kWarningLevel = 96;  // the counter level of the error warning state
// A counter at or above this level counts as error-passive, which takes precedence over the
// warning level.
constexpr uint8_t kPassiveLevel = 128;

// Only one collector is registered at a time. The newest one constructed replaces any earlier one,
// and driver texts can arrive on any thread, hence the mutex.
std::mutex gCollectorMutex;
DriverErrorFrames* gCollector = nullptr;  // guarded by gCollectorMutex

// The frame is extended with DLC 8 and zeroed data. Its identifier holds only the class bits;
// FormatLogLine adds kErrorFrameFlag when it writes the frame.
CANMsg ErrorFrame(uint32_t classes) {
    CANMsg m{};
    m.Extended = 1;
    m.DLC = 8;
    m.Id29 = classes;
    m.Id11 = static_cast<uint16_t>(classes >> nuvarolink::kId18Bits);
    m.Id18 = nuvarolink::Id18Of(classes);
    return m;
}

struct LornexFlag {
    int32_t code;
    std::string_view text;
    uint32_t classes;
    uint8_t controller;
};

// A flag matches only when both its code and its exact text agree. Both receive-buffer overflows
// map to the same controller bit.
constexpr LornexFlag kLornexFlags[] = {
    {1, "WARNING: LORNEX - Receive Buffer 1 Overflow Flag", kErrorClassController, kControllerRxOverflow},
    {2, "WARNING: LORNEX - Receive Buffer 0 Overflow Flag", kErrorClassController, kControllerRxOverflow},
    {3, "WARNING: LORNEX - Bus-Off Error Flag -> RESET", kErrorClassBusOff, 0},
    {4, "WARNING: LORNEX - Transmit Error-Passive Flag -> RESET", kErrorClassController,
     kControllerTxPassive},
    {5, "WARNING: LORNEX - Receive Error-Passive Flag -> RESET", kErrorClassController, kControllerRxPassive},
    {6, "WARNING: LORNEX - Transmit Error Warning Flag -> RESET", kErrorClassController,
     kControllerTxWarning},
    {7, "WARNING: LORNEX - Receive Error Warning Flag -> RESET", kErrorClassController, kControllerRxWarning},
};

// Reads "NAME: HEX" at the front of text (after spaces), advancing it.
std::optional<uint32_t> Field(std::string_view& text, std::string_view name) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // The name must sit exactly at the front. The value is read as hex with no "0x" prefix, and it
    // fails when there are no digits or when it does not fit 32 bits. Any text after the digits is
    // left in text for the next field.
    if (text.substr(0, name.size()) != name) return std::nullopt;
    text.remove_prefix(name.size());
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return v;
}

// "WARNING: Bus Off: STAT: C3 TEC:F8 REX:0 CAPT: D9 ARBIT 0" and the same after "Error Status".
std::optional<CANMsg> FentraStatus(std::string_view text) {
    constexpr std::string_view kBusOff = "WARNING: Bus Off:";
    constexpr std::string_view kErrorStatus = "WARNING: Error Status:";
    const bool busOff = text.substr(0, kBusOff.size()) == kBusOff;
    if (!busOff && text.substr(0, kErrorStatus.size()) != kErrorStatus) return std::nullopt;
    text.remove_prefix(busOff ? kBusOff.size() : kErrorStatus.size());
    // The fields are read in the order STAT, TEC, REX. Only STAT's presence is checked, and
    // anything after REX, such as CAPT or ARBIT, is ignored.
    const auto status = Field(text, "STAT:");
    const auto tec = Field(text, "TEC:");
    const auto rec = Field(text, "REX:");
    if (!status || !tec || !rec || *tec > 0xFF || *rec > 0xFF) return std::nullopt;
    uint8_t controller = 0;
    // Outside bus-off, each counter sets at most one state bit. TEC 70 (112) gives TxWarning, and
    // REX 85 (133) gives RxPassive. A bus-off text reports no controller states, only the bus-off
    // class and the counters.
    if (!busOff) {
        if (*tec >= kPassiveLevel)
            controller |= kControllerTxPassive;
        else if (*tec >= kWarningLevel)
            controller |= kControllerTxWarning;
        if (*rec >= kPassiveLevel)
            controller |= kControllerRxPassive;
        else if (*rec >= kWarningLevel)
            controller |= kControllerRxWarning;
    }
    // The controller class is set only when some state bit is set. The counters class is always
    // set, so "TEC:F8 REX:0" after "Bus Off" gives the bus-off and counters classes with Data[6] =
    // F8.
    CANMsg m = ErrorFrame((busOff ? kErrorClassBusOff : 0) | (controller != 0 ? kErrorClassController : 0) |
                          kErrorClassCounters);
    m.Data[kErrorControllerByte] = controller;
    m.Data[kErrorTecByte] = static_cast<uint8_t>(*tec);
    m.Data[kErrorRecByte] = static_cast<uint8_t>(*rec);
    return m;
}

}  // namespace

std::optional<CANMsg> ErrorFrameOfDriverText(Family family, int32_t code, std::string_view text) {
    switch (family) {
        case Family::kLornex:
            for (const auto& f : kLornexFlags) {
                if (f.code != code || f.text != text) continue;
                CANMsg m = ErrorFrame(f.classes);
                m.Data[kErrorControllerByte] = f.controller;
                return m;
            }
            return std::nullopt;
        case Family::kFentra:
            if (code != kFentraFormattedText) return std::nullopt;
            return FentraStatus(text);
        // GALDIR's status reports carry only counters, MOSKET never calls its error function and
        // BRIVEL has no bus.
        case Family::kGaldir:
        case Family::kMosket:
        case Family::kBrivel: return std::nullopt;
    }
    return std::nullopt;
}

// Registers this object as the collector, replacing any collector registered before it.
DriverErrorFrames::DriverErrorFrames() {
    std::lock_guard lock(gCollectorMutex);
    gCollector = this;
}

// Clears the registration only while it still points here, so destroying a replaced collector
// leaves the newer one registered.
DriverErrorFrames::~DriverErrorFrames() {
    std::lock_guard lock(gCollectorMutex);
    if (gCollector == this) gCollector = nullptr;
}

// Frames are swapped out under the lock, so collection goes on into an empty list while the caller
// handles the taken frames.
std::vector<ReportedErrorFrame> DriverErrorFrames::Take() {
    std::lock_guard lock(gCollectorMutex);
    return std::exchange(frames_, {});
}

// The text is converted before the lock is taken. The time is stamped when the frame is collected,
// and frames are dropped while no collector is registered.
void CollectDriverText(Family family, int32_t code, std::string_view text) {
    const auto frame = ErrorFrameOfDriverText(family, code, text);
    if (!frame) return;
    std::lock_guard lock(gCollectorMutex);
    if (gCollector != nullptr) gCollector->frames_.push_back({std::chrono::system_clock::now(), *frame});
}

}  // namespace nuvaro::tools
