// Reading the window's simulation variables.
#include "WindowSimulation.h"

#include <charconv>
#include <string_view>

namespace ketrion::gui {
namespace {

constexpr uint32_t kMaxPreparePauseMs = 60'000;

}  // namespace

WindowSimulation SimulationFromEnvironment(const char* simulate, const char* preparePause,
                                           const char* faults) {
    WindowSimulation s;
    const std::string_view on = simulate ? simulate : "";
    // A null or empty value means off; any other value but "0" turns the simulation on.
    s.enabled = !on.empty() && on != "0";
    if (preparePause && *preparePause) {
        const std::string_view text = preparePause;
        uint32_t value = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be a number from 0 to 60000: a sign, trailing characters or a value
        // too large for uint32 sets the error and returns at once, before the faults are read.
        if (ec != std::errc() || ptr != text.data() + text.size() || value > kMaxPreparePauseMs) {
            s.error = std::string(kEnvPreparePause) + ": '" + std::string(text) +
                      "' is not a pause in ms (0-60000)";
            return s;
        }
        s.preparePauseMs = value;
    }
    // A pause of 0 counts as not set, so "0" passes the check below even without the simulation,
    // while any non-empty fault text does not.
    if (faults) s.faults = faults;
    // A real device needs the full pause; only the simulation may shorten it.
    if (!s.enabled && (s.preparePauseMs || !s.faults.empty()))
        s.error =
            std::string(kEnvPreparePause) + " and " + kEnvSimulateFaults + " need " + kEnvSimulate + "=1";
    return s;
}

}  // namespace ketrion::gui
