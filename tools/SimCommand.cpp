// The gateways of nuvaro-sim, their partners and faults.
#include "SimCommand.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "AdapterOptions.h"
#include "nuvarosim/FaultList.h"
#include "nuvarosim/FlashRig.h"
#include "nuvarosim/GaldirFlashRig.h"

namespace nuvaro::tools {
namespace {

using namespace std::chrono_literals;

// Upper bound for -n/--gateways. TextsPerGateway also takes the chosen count as the highest K
// allowed in "K:F".
constexpr uint32_t kMaxGateways = 64;
// How often RunSim's wait loop checks the stop flag, the time limit and the stop file, so a stop
// is noticed within about this long.
constexpr auto kStopPoll = 100ms;
constexpr uint16_t kHeartbeatId = 0x700;
constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(100);
// Used as a mask when the traffic partner raises a standard identifier, so 0x7FF + 1 wraps to
// 0x000 instead of leaving the 11-bit range.
constexpr uint16_t kMaxStandardId = 0x7FF;

template <class Number>
std::optional<Number> Parse(const std::string& text, Number max) {
    Number v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // std::from_chars takes no sign or spaces, and reports a value too big for Number as an error,
    // so "70000" for uint16_t fails here before the max check.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) return std::nullopt;
    return v;
}

// A traffic partner: answers every frame with the same data one identifier higher, and sends a
// counting heartbeat on 0x700 every 100 ms, so that both directions carry frames.
class TrafficPartner : public nuvarosim::CanBusNode {
public:
    explicit TrafficPartner(nuvarosim::VirtualCanBus& bus) : bus_(bus) {
        // Attaches at the flash rig's bit rate and starts the heartbeat chain with counter 0. The
        // first beat goes one period after construction.
        id_ = bus_.Attach(*this, nuvarosim::BitTimeNs(nuvarosim::kFlashRigKbitPerSecond));
        ScheduleHeartbeat(0);
    }
    ~TrafficPartner() override { bus_.Detach(id_); }
    TrafficPartner(const TrafficPartner&) = delete;
    TrafficPartner& operator=(const TrafficPartner&) = delete;

    // The answer is a copy of the frame, keeping its DLC and data. Only a standard identifier is
    // raised: 0x123 becomes 0x124 and 0x7FF becomes 0x000. Extended frames go back with their
    // identifier unchanged.
    void OnFrame(const CANMsg& frame, nuvarosim::SimTime) override {
        CANMsg answer = frame;
        if (!answer.Extended) {
            answer.Id11 = static_cast<uint16_t>((answer.Id11 + 1) & kMaxStandardId);
            // For a standard frame Id29 is kept equal to Id11, as the heartbeat also does.
            answer.Id29 = answer.Id11;
        }
        bus_.Transmit(id_, answer);
    }

private:
    void ScheduleHeartbeat(uint8_t counter) {
        // Each beat schedules the next one a period later, so the chain runs for as long as the
        // bus runs its schedule. The callback uses this partner's bus_ and id_.
        bus_.ScheduleAt(id_, bus_.Now() + kHeartbeatPeriod, [this, counter] {
            CANMsg beat{};
            beat.Id11 = kHeartbeatId;
            beat.Id29 = kHeartbeatId;
            beat.DLC = 1;
            beat.Data[0] = counter;
            bus_.Transmit(id_, beat);
            // The uint8_t counter wraps from 255 to 0.
            ScheduleHeartbeat(static_cast<uint8_t>(counter + 1));
        });
    }

    nuvarosim::VirtualCanBus& bus_;
    nuvarosim::VirtualCanBus::NodeId id_ = 0;
};

// A gateway with a traffic partner instead of a device.
struct TrafficGateway {
    explicit TrafficGateway(const nuvarosim::SimGaldirConfig& config, const nuvarosim::GatewayFaults& faults)
        : partner(bus), gateway(bus, config) {
        if (faults.silent) gateway.SetSilent(true);
        if (faults.delay.count() > 0) gateway.SetLinkLatency(faults.delay);
    }
    // Declared first so it is built before the partner and the gateway that both attach to it, and
    // destroyed after them.
    nuvarosim::VirtualCanBus bus;
    TrafficPartner partner;
    nuvarosim::SimGaldirAdapter gateway;
};

// Splits "K:F" texts by gateway (from 1); "F" applies to every gateway.
std::optional<std::vector<std::string>> TextsPerGateway(const std::vector<std::string>& texts,
                                                        uint32_t gateways, std::string& error) {
    // One comma-joined fault list per gateway, index K-1 for gateway K.
    std::vector<std::string> per(gateways);
    // Empty item lists are skipped, so "K:" adds nothing and no stray comma appears.
    const auto add = [](std::string& to, const std::string& items) {
        if (items.empty()) return;
        if (!to.empty()) to += ',';
        to += items;
    };
    for (const std::string& text : texts) {
        const std::size_t colon = text.find(':');
        // A text without ':' is added to every gateway's list.
        if (colon == std::string::npos) {
            for (auto& p : per) add(p, text);
            continue;
        }
        // With 3 gateways, "2:mute" after a plain "delay=5" gives gateway 2 the list
        // "delay=5,mute". "0:mute" and "4:mute" fail here.
        const auto k = Parse<uint32_t>(text.substr(0, colon), gateways);
        if (!k || *k == 0) {
            error = "--faults: '" + text + "': the gateway before ':' must be a number from 1 to " +
                    std::to_string(gateways);
            return std::nullopt;
        }
        // Only the first ':' splits. Any later colon stays in the items.
        add(per[*k - 1], text.substr(colon + 1));
    }
    return per;
}

}  // namespace

std::string SimUsage() {
    return "Usage: nuvaro-sim [-n|--gateways N] [--partner ketrion|traffic] [--port FIRST]\n"
           "                  [--faults [K:]F ...] [-t|--time-limit SECONDS]\n"
           "                  [--ports-file FILE] [--stop-file FILE]\n"
           "\n"
           "Runs N simulated GALDIR Ethernet CAN gateways on TCP ports of 127.0.0.1, each with its\n"
           "own virtual CAN bus at 250 kbit/s and a partner on it, until stopped (Ctrl+C). Prints\n"
           "one line per gateway, 'N ADDRESS:PORT PARTNER', once all of them listen.\n"
           "\n"
           "  -n, --gateways N    how many gateways (1-64, default 1)\n"
           "  --partner P         ketrion: a KETRION device to flash (default); traffic: a node\n"
           "                      that answers every frame one identifier higher and sends a\n"
           "                      heartbeat on 0x700 every 100 ms\n"
           "  --port FIRST        gateway K listens on FIRST+K-1 (default: free ports)\n"
           "  --faults F          network faults, comma-separated: reset=N (drop the connection\n"
           "                      once, after N frames from the host), vanish=N (drop it after N\n"
           "                      frames and take no more), mute (take connections but\n"
           "                      never answer), delay=MS (added latency each way); with a KETRION\n"
           "                      partner also the device's lost, wrong, higher, lower, late=FRACTION\n"
           "                      and silent. K:F applies F to gateway K only.\n"
           "  -t, --time-limit S  stop by itself after S seconds\n"
           "  --ports-file FILE   also write the ADDRESS:PORT of each gateway, one a line, to FILE\n"
           "  --stop-file FILE    stop once FILE exists\n"
           "  -h, --help          show this text\n"
           "\n"
           "Exit codes: 0 stopped, 1 a gateway could not listen, 2 usage.\n";
}

SimParse ParseSimCommandLine(const std::vector<std::string>& original) {
    SimOptions o;
    // Builds a failed result with no options and the reason.
    const auto fail = [](std::string why) { return SimParse{std::nullopt, std::move(why)}; };
    std::vector<std::string> args;
    for (const std::string& a : original) {
        const std::size_t eq = a.find('=');
        // Only arguments starting with "--" are split at their first '=', so "--port=5000" becomes
        // "--port" "5000". "-n=3" stays whole and is an unknown option.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            args.push_back(a.substr(0, eq));
            args.push_back(a.substr(eq + 1));
        } else {
            args.push_back(a);
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help wins as soon as it is reached. Arguments after it are not checked.
        if (a == "-h" || a == "--help") {
            o.help = true;
            return SimParse{o, {}};
        }
        if (a != "-n" && a != "--gateways" && a != "--partner" && a != "--port" && a != "--faults" &&
            a != "-t" && a != "--time-limit" && a != "--ports-file" && a != "--stop-file")
            return fail("unknown option '" + a + "'");
        // Every option takes a value. A later repeat overwrites an earlier one, except --faults,
        // whose values accumulate.
        if (i + 1 >= args.size()) return fail(a + " needs a value");
        // The value is taken as is, even if it starts with '-'. "-n -t" gives "-t" to -n, and the
        // number check then fails.
        const std::string& v = args[++i];
        if (a == "-n" || a == "--gateways") {
            const auto n = Parse<uint32_t>(v, kMaxGateways);
            if (!n || *n == 0) return fail(a + ": '" + v + "' is not a number of gateways (1-64)");
            o.gateways = *n;
        } else if (a == "--partner") {
            if (v == "ketrion") {
                o.partner = SimPartner::kKetrion;
            } else if (v == "traffic") {
                o.partner = SimPartner::kTraffic;
            } else {
                return fail("--partner: '" + v + "' is not ketrion or traffic");
            }
        } else if (a == "--port") {
            const auto p = Parse<uint16_t>(v, 65535);
            if (!p || *p == 0) return fail("--port: '" + v + "' is not a TCP port (1-65535)");
            o.firstPort = *p;
        } else if (a == "--faults") {
            if (v.empty()) return fail("--faults needs a fault text");
            o.faultTexts.push_back(v);
        } else if (a == "-t" || a == "--time-limit") {
            // From 1 s up to one week (604800 s), stored in milliseconds.
            const auto s = Parse<uint32_t>(v, 7 * 24 * 3600);
            if (!s || *s == 0) return fail(a + ": '" + v + "' is not a number of seconds");
            o.timeLimitMs = uint64_t{*s} * 1000;
        } else if (a == "--ports-file") {
            if (v.empty()) return fail("--ports-file needs a file name");
            o.portsFile = v;
        } else {
            if (v.empty()) return fail("--stop-file needs a file name");
            o.stopFile = v;
        }
    }
    // Widened to uint32_t so the sum cannot wrap. For example, --port 65530 -n 8 gives 65537 and
    // fails.
    if (o.firstPort != 0 && uint32_t{o.firstPort} + o.gateways - 1 > 65535)
        return fail("--port: the last gateway's port would be above 65535");
    return SimParse{o, {}};
}

int RunSim(const SimOptions& options, std::ostream& out, const std::atomic<bool>& stop) {
    std::string error;
    // Gateway numbers in the fault texts are checked before any gateway is built.
    const auto texts = TextsPerGateway(options.faultTexts, options.gateways, error);
    if (!texts) {
        std::cerr << "nuvaro-sim: " << error << "\n";
        return kExitUsage;
    }
    std::vector<std::unique_ptr<nuvarosim::GaldirFlashRig>> devices;
    std::vector<std::unique_ptr<TrafficGateway>> traffic;
    std::vector<uint16_t> ports;
    for (uint32_t k = 0; k < options.gateways; ++k) {
        // A copy, because TakeGatewayFaults is given items to change. Whatever it leaves there is
        // treated as device faults: refused for a traffic partner, parsed by ParseFaultList for a
        // KETRION one.
        std::string items = (*texts)[k];
        const auto network = nuvarosim::TakeGatewayFaults(items, error);
        if (!network) {
            std::cerr << "nuvaro-sim: --faults: " << error << "\n";
            return kExitUsage;
        }
        nuvarosim::SimGaldirConfig config;
        // Gateway k (from 0) gets FIRST+k. Otherwise the config's own port choice stands.
        if (options.firstPort != 0) config.port = static_cast<uint16_t>(options.firstPort + k);
        if (options.partner == SimPartner::kTraffic) {
            if (!items.empty()) {
                std::cerr << "nuvaro-sim: --faults: '" << items << "' needs a KETRION partner\n";
                return kExitUsage;
            }
            if (network->resetAfterFrames || network->vanishAfterFrames) {
                std::cerr << "nuvaro-sim: --faults: reset and vanish need a KETRION partner\n";
                return kExitUsage;
            }
            traffic.push_back(std::make_unique<TrafficGateway>(config, *network));
            // Port 0 marks a gateway that does not listen, and is checked below.
            ports.push_back(traffic.back()->gateway.Listening() ? traffic.back()->gateway.Port() : 0);
        } else {
            nuvarosim::GaldirFlashRigOptions rig;
            rig.gateway = config;
            rig.network = *network;
            const auto device = nuvarosim::ParseFaultList(items, error);
            if (!device) {
                std::cerr << "nuvaro-sim: --faults: " << error << "\n";
                return kExitUsage;
            }
            rig.device.Faults = *device;
            devices.push_back(std::make_unique<nuvarosim::GaldirFlashRig>(rig));
            ports.push_back(devices.back()->Gateway().Listening() ? devices.back()->Port() : 0);
        }
        // The run stops at the first gateway that cannot listen. Gateways built so far are
        // released with the vectors on return.
        if (ports.back() == 0) {
            std::cerr << "nuvaro-sim: gateway " << k + 1 << " could not listen"
                      << (options.firstPort != 0 ? " on port " + std::to_string(options.firstPort + k) : "")
                      << "\n";
            return kExitFailure;
        }
    }
    const char* partner = options.partner == SimPartner::kTraffic ? "traffic" : "ketrion";
    std::string lines, endpoints;
    // Only one of devices and traffic is filled, because all gateways share one partner kind. So
    // ports[k] is gateway k+1 here and in the statistics below.
    for (std::size_t k = 0; k < ports.size(); ++k) {
        const std::string endpoint = EndpointText(nuvarosim::SimGaldirAdapter::kAddress, ports[k]);
        lines += std::to_string(k + 1) + " " + endpoint + " " + partner + "\n";
        endpoints += endpoint + "\n";
    }
    if (!options.portsFile.empty()) {
        // Written whole under another name first, so a reader never sees half the list.
        const std::string partial = options.portsFile + ".partial";
        // Only the rename's error is checked and reported.
        std::ofstream(partial) << endpoints;
        std::error_code ec;
        std::filesystem::rename(partial, options.portsFile, ec);
        if (ec) {
            std::cerr << "nuvaro-sim: cannot write '" << options.portsFile << "': " << ec.message() << "\n";
            return kExitFailure;
        }
    }
    // Goes out after the ports file is in place, so anyone reading these lines can also find the
    // file.
    out << lines << std::flush;

    // Without a time limit the deadline is the latest time_point, so only the stop flag or the
    // stop file ends the loop.
    const auto end = options.timeLimitMs
                         ? std::chrono::steady_clock::now() + std::chrono::milliseconds(*options.timeLimitMs)
                         : std::chrono::steady_clock::time_point::max();
    while (!stop.load() && std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        // An error while checking is treated as "not there yet", and the loop goes on.
        if (!options.stopFile.empty() && std::filesystem::exists(options.stopFile, ec)) break;
        std::this_thread::sleep_for(kStopPoll);
    }
    // Statistics go to standard error, so standard output holds only the gateway lines.
    for (std::size_t k = 0; k < devices.size(); ++k) {
        const auto s = devices[k]->Gateway().GetStats();
        std::cerr << "gateway " << k + 1 << ": " << s.connections << " connections, " << s.framesFromHost
                  << " frames from the host, " << s.framesToHost << " to it"
                  << (devices[k]->ConnectionReset() ? ", connection reset once" : "") << "\n";
    }
    for (std::size_t k = 0; k < traffic.size(); ++k) {
        const auto s = traffic[k]->gateway.GetStats();
        std::cerr << "gateway " << k + 1 << ": " << s.connections << " connections, " << s.framesFromHost
                  << " frames from the host, " << s.framesToHost << " to it\n";
    }
    return kExitOk;
}

}  // namespace nuvaro::tools
