// Adapters, links and simulations of a several-device run through GALDIR or LORNEX.
#include "FamilyStations.h"

#include "CliConsole.h"
#include "CliOptions.h"
#include "ketrion/GaldirLink.h"
#include "ketrion/LornexLink.h"
#include "nuvarosim/FaultList.h"

namespace ketrion::cli {
namespace {

using nuvaro::tools::Family;
using nuvaro::tools::GatewayEndpoint;

// One gateway per simulated device, each with its own faults.
ExitCode SimulateGateways(const CliOptions& options, CliConsole& out, FamilyStations& stations,
                          std::vector<GatewayEndpoint>& endpoints) {
    // A plain --simulate (simulateDevices 0) stands for one gateway.
    const std::size_t count = options.simulateDevices > 0 ? options.simulateDevices : 1;
    std::string error;
    // On success this gives one fault text per device; otherwise it gives nothing and fills error.
    const auto texts = FaultsPerDevice(options.simulateFaultTexts, count, error);
    if (!texts) {
        out.Error("--simulate-faults: " + error);
        return kExitUsage;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = (*texts)[i];
        nuvarosim::GaldirFlashRigOptions rig;
        // The gateway's network faults are taken from the text first. The device faults are parsed
        // only when that succeeded, and either failure ends the setup with kExitUsage.
        const auto network = nuvarosim::TakeGatewayFaults(text, error);
        const auto device = network ? nuvarosim::ParseFaultList(text, error) : std::nullopt;
        if (!device) {
            out.Error("--simulate-faults: " + error);
            return kExitUsage;
        }
        rig.network = *network;
        rig.device.Faults = *device;
        // Each rig is owned by stations and gets the port it was given. The i-th endpoint
        // therefore leads to the i-th rig.
        stations.gateways.push_back(std::make_unique<nuvarosim::GaldirFlashRig>(rig));
        endpoints.push_back({nuvarosim::SimGaldirAdapter::kAddress, stations.gateways.back()->Port()});
    }
    out.Line("Simulation: " + std::to_string(count) + " GALDIR gateway" + (count == 1 ? "" : "s") +
             " on 127.0.0.1, each with a KETRION device on its own virtual CAN bus at 250 kbit/s");
    return kExitOk;
}

}  // namespace

ExitCode SetUpFamilyStations(const CliOptions& options, CliConsole& out, ParallelRunOptions& run,
                             FamilyStations& stations) {
    // Clearing the adapters makes run.adapters hold only what this call adds.
    run.family = nuvaro::tools::FamilyName(options.family);
    run.adapters.clear();
    std::vector<nuvarosim::KetrionBusNode*> devices;
    if (options.family == Family::kLornex) {
        run.adapterWord = "LORNEX adapter";
        // The LORNEX family has exactly one adapter entry, named by its variant.
        run.adapters.push_back({true, "variant " + std::to_string(options.lornexVariant)});
        if (options.simulate) {
            std::string error;
            const auto faults = nuvarosim::ParseFaultList(options.simulateFaults, error);
            if (!faults) {
                out.Error("--simulate-faults: " + error);
                return kExitUsage;
            }
            nuvarosim::KetrionDeviceConfig device;
            device.Faults = *faults;
            stations.lornex = std::make_unique<nuvarosim::LornexFlashRig>(device);
            // The pointer leads into the rig that stations owns, so stations must outlive every
            // use of checkDevice.
            devices.push_back(&stations.lornex->Device());
            out.Line(
                "Simulation: LORNEX adapter on a simulated parallel port and KETRION device on a "
                "virtual CAN bus at 250 kbit/s");
        }
        // The device index is ignored: each call makes a new LornexLink of the same variant.
        run.makeLink = [variant = options.lornexVariant](std::size_t) {
            return std::make_unique<LornexLink>(variant);
        };
    } else {
        run.adapterWord = "GALDIR gateway";
        // Gateways from the command line come first, and simulated ones are appended after them.
        // run.adapters follows this order.
        std::vector<GatewayEndpoint> endpoints = options.gateways;
        if (options.simulate) {
            if (ExitCode code = SimulateGateways(options, out, stations, endpoints); code != kExitOk)
                return code;
            for (auto& rig : stations.gateways) devices.push_back(&rig->Device());
        }
        for (const GatewayEndpoint& e : endpoints)
            run.adapters.push_back({true, nuvaro::tools::EndpointText(e.address, e.port)});
        // The endpoints are captured by copy. makeLink(i) expects i to be smaller than the number
        // of endpoints.
        run.makeLink = [endpoints](std::size_t i) {
            return std::make_unique<GaldirLink>(endpoints[i].address, endpoints[i].port);
        };
    }
    // A device check exists only when simulated devices exist. Otherwise run.checkDevice keeps
    // whatever it held before.
    if (!devices.empty()) {
        // adapters[i] is matched with devices[i] by position. out is captured by reference and
        // must outlive the run.
        run.checkDevice = [devices, adapters = run.adapters, &out](const AdapterChoice& adapter,
                                                                   const std::vector<FlashRecord>& records) {
            for (std::size_t i = 0; i < adapters.size() && i < devices.size(); ++i) {
                // Only the first adapter equal to the one asked about is compared. An empty
                // problem text means the memory matches the image.
                if (adapters[i] != adapter) continue;
                std::string problem = devices[i]->CompareWithImage(records);
                if (problem.empty()) out.Line(adapter.text + ": simulated device memory equals the image");
                return problem;
            }
            return "no simulated device behind " + adapter.text;
        };
    }
    return kExitOk;
}

}  // namespace ketrion::cli
