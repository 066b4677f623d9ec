// After a simulated run the window compares the simulated device's memory with the loaded image.
#pragma once

#include <string>

#include "KetrionFlashDlg.h"
#include "nuvarosim/FlashRig.h"

namespace ketrion::gui {

inline constexpr const char* kSimulatedMemoryOk = "Simulated device memory equals the image";

inline CKetrionFlashDlg::RunCompleteCheck MakeSimulatedRunCheck(nuvarosim::FlashRig& rig) {
    return [&rig](const std::vector<FlashRecord>& records) {
        const std::string problem = rig.Device().CompareWithImage(records);
        return problem.empty() ? std::string(kSimulatedMemoryOk) : problem;
    };
}

}  // namespace ketrion::gui
