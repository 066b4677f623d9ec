// Fault injection for the simulated KETRION device, written as text for command lines and
// environment variables: "lost=0.1,wrong=0.05,higher=0.02,lower=0.02,late=0.05" or "silent".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nuvarosim/KetrionDevice.h"

namespace nuvarosim {

// Empty text: no faults. On a mistake returns nothing and says why in `error`.
std::optional<KetrionFaults> ParseFaultList(std::string_view text, std::string& error);

}  // namespace nuvarosim
