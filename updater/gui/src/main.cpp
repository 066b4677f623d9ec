// ketrionflash: the firmware update window. Its only option is the command line "-SERIAL";
// simulation is switched on through the environment (WindowSimulation.h).
#include <QApplication>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "KetrionFlashDlg.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/FentraLink.h"
#include "SimulatedRunCheck.h"
#include "WindowPlatform.h"
#include "WindowSimulation.h"
#include "nuvarosim/FaultList.h"
#include "nuvarosim/FlashRig.h"

int main(int argc, char** argv) {
    using namespace ketrion;
    using namespace ketrion::gui;

    // Everything after the program name, taken before Qt removes the arguments it knows.
    QStringList words;
    for (int i = 1; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
    const QString commandLine = words.join(' ');

    QApplication app(argc, argv);
    const WindowSimulation sim = SimulationFromEnvironment(
        std::getenv(kEnvSimulate), std::getenv(kEnvPreparePause), std::getenv(kEnvSimulateFaults));
    if (!sim.error.empty()) {
        std::fprintf(stderr, "ketrionflash: %s\n", sim.error.c_str());
        return 2;
    }
    std::unique_ptr<nuvarosim::FlashRig> rig;
    if (sim.enabled) {
        std::string error;
        auto faults = nuvarosim::ParseFaultList(sim.faults, error);
        if (!faults) {
            std::fprintf(stderr, "ketrionflash: %s: %s\n", kEnvSimulateFaults, error.c_str());
            return 2;
        }
        nuvarosim::FlashRigOptions options;
        options.device.Faults = *faults;
        rig = std::make_unique<nuvarosim::FlashRig>(options);
    }

    CBootloaderEngine engine;
    const uint32_t preparePauseMs = sim.preparePauseMs.value_or(CBootloaderEngine::kPrepareDelayMs);
    engine.SetPrepareDelay(preparePauseMs);
    BootloaderUpdateEngine pumpEngine(engine);
    FentraLink link;  // after the rig: closed before the simulation goes away
    CKetrionFlashDlg dlg(pumpEngine, link, commandLine);
    dlg.SetPreparePause(std::chrono::milliseconds(preparePauseMs));
    if (rig) {
        dlg.setWindowTitle(dlg.windowTitle() + " (simulation)");
        dlg.SetRunCompleteCheck(MakeSimulatedRunCheck(*rig));
    }
    EndDialogOnTerminationSignals(dlg);
    dlg.exec();
    return 0;
}
