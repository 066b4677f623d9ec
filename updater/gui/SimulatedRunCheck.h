// After a simulated run the window compares the simulated device's memory with the loaded image.
#pragma once

#include <QString>
#include <functional>

#include "KetrionFlashDlg.h"
#include "ketrion/HexReader.h"
#include "nuvarosim/FlashRig.h"

namespace ketrion::gui {

inline constexpr const char* kSimulatedMemoryOk = "Simulated device memory equals the image";

inline std::function<QString()> MakeSimulatedRunCheck(nuvarosim::FlashRig& rig, const CKetrionFlashDlg& dlg) {
    return [&rig, &dlg]() -> QString {
        const auto image = ReadHexFile(dlg.Path().toLocal8Bit().toStdString());
        const std::string problem = rig.Device().CompareWithImage(image.Records);
        return problem.empty() ? QString(kSimulatedMemoryOk) : QString::fromStdString(problem);
    };
}

}  // namespace ketrion::gui
