// Parser of the fault text of the simulated device.
#include "nuvarosim/FaultList.h"

#include <cstdio>
#include <cstdlib>

namespace nuvarosim {

// Items are separated by commas. "silent" stands alone; every other item is name=fraction, and a
// repeated name keeps its last value. Empty text returns default faults. On failure the result is
// nullopt and error holds the message.
std::optional<KetrionFaults> ParseFaultList(std::string_view text, std::string& error) {
    KetrionFaults faults;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // The last item has no comma, so text becomes empty and the loop ends. An empty item, as
        // in "a,,b", has no name and falls into the unknown-fault error.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (item == "silent") {
            faults.Silent = true;
            continue;
        }
        const std::size_t eq = item.find('=');
        const std::string name(item.substr(0, eq));
        double* target = name == "lost"     ? &faults.LostEcho
                         : name == "wrong"  ? &faults.WrongWord
                         : name == "higher" ? &faults.HigherAddress
                         : name == "lower"  ? &faults.LowerAddress
                         : name == "late"   ? &faults.LateEcho
                                            : nullptr;
        // Both an unknown name and a known name without '=' (plain "lost") get this message.
        if (!target || eq == std::string_view::npos) {
            error = "unknown fault '" + std::string(item) +
                    "' (use lost, wrong, higher, lower, late=FRACTION or silent)";
            return std::nullopt;
        }
        const std::string value(item.substr(eq + 1));
        char* end = nullptr;
        const double fraction = std::strtod(value.c_str(), &end);
        // strtod must consume the whole value, so "0.5x" fails. A NaN fails the range test because
        // both comparisons are false.
        if (value.empty() || *end != '\0' || !(fraction >= 0.0 && fraction <= 1.0)) {
            error = "fault '" + name + "' needs a fraction from 0 to 1, not '" + value + "'";
            return std::nullopt;
        }
        *target = fraction;
    }
    // One draw decides per query, the kinds tried in turn, so their fractions share one whole.
    const double sum =
        faults.LostEcho + faults.WrongWord + faults.HigherAddress + faults.LowerAddress + faults.LateEcho;
    // The tolerance keeps decimal sums that are exactly 1, such as 0.1+0.05+0.02+0.03+0.8, from
    // failing through rounding. "lost=0.6,wrong=0.5" sums to 1.1 and is rejected.
    if (sum > 1.0 + 1e-9) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3g", sum);
        error =
            std::string("the fault fractions add up to ") + text + ", more than 1: they cannot all happen";
        return std::nullopt;
    }
    return faults;
}

}  // namespace nuvarosim
