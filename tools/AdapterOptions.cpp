// Adapter options of the tools and opening the adapter through the dispatch layer.
#include "AdapterOptions.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "DriverErrorFrame.h"
#include "GaldirLink.h"
#include "SimulatedBus.h"
#include "nuvarolink/DispatchLayer.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarolink/Galdir.h"
#include "nuvarolink/Mosket.h"
#include "usb/FentraOpenMode.h"

namespace nuvaro::tools {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kNominalRates[] = {10, 20, 33, 50, 62, 83, 100, 125, 250, 500, 1000};
constexpr int32_t kFentraExtraRate = 800;  // the FENTRA driver's own table has it
constexpr std::size_t kMaxSerialLength = 127;
constexpr std::size_t kMaxInterfaceName = 32;
constexpr std::string_view kAdapterValueOptions[] = {"--family",  "--bitrate", "--serial", "--device",
                                                     "--variant", "--address", "--port",   "--name"};
constexpr std::string_view kAdapterSwitches[] = {"--simulate", "--help"};
// The GALDIR driver's first attempt: two connects of up to 3 s each, and its pauses.
constexpr auto kGaldirFirstContactLimit = 10s;

std::optional<uint32_t> Unsigned(const std::string& text, uint32_t max) {
    uint32_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end || v > max) return std::nullopt;
    return v;
}

std::optional<std::array<uint8_t, 4>> Ipv4(const std::string& text) {
    std::array<uint8_t, 4> out{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.', start);
        if ((i < 3) != (dot != std::string::npos)) return std::nullopt;
        const auto part =
            Unsigned(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start), 255);
        if (!part) return std::nullopt;
        out[i] = static_cast<uint8_t>(*part);
        start = dot + 1;
    }
    return out;
}

std::optional<Family> ParseFamily(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "brivel") return Family::kBrivel;
    if (name == "lornex") return Family::kLornex;
    if (name == "fentra") return Family::kFentra;
    if (name == "mosket") return Family::kMosket;
    if (name == "galdir") return Family::kGaldir;
    return std::nullopt;
}

bool ValidInterfaceName(const std::string& name) {
    if (name.empty() || name.size() > kMaxInterfaceName) return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.'; });
}

// Driver texts, on standard error, and the error frames some of them stand for: a LogCallback
// has no context, so the family is process-wide.
const char* gLogFamily = "";
std::atomic<Family> gLogFamilyId{Family::kFentra};
void PrintDriverText(int32_t code, const char* text) {
    std::fprintf(stderr, "%s [%d]: %s\n", gLogFamily, static_cast<int>(code), text != nullptr ? text : "");
    if (text != nullptr) CollectDriverText(gLogFamilyId.load(), code, text);
}

}  // namespace

const char* FamilyName(Family family) {
    switch (family) {
        case Family::kBrivel: return "BRIVEL";
        case Family::kLornex: return "LORNEX";
        case Family::kFentra: return "FENTRA";
        case Family::kMosket: return "MOSKET";
        case Family::kGaldir: return "GALDIR";
    }
    return "?";
}

Consumed ConsumeAdapterOption(const std::vector<std::string>& args, std::size_t& i, AdapterOptions& o,
                              std::string& error) {
    const std::string& a = args[i];
    const auto value = [&](std::string& out) {
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        out = args[++i];
        return true;
    };
    const auto fail = [&](std::string why) {
        error = std::move(why);
        return Consumed::kError;
    };
    std::string v;
    if (a == "--simulate") {
        o.simulate = true;
        return Consumed::kTaken;
    }
    if (a != "-b" && std::find(std::begin(kAdapterValueOptions), std::end(kAdapterValueOptions), a) ==
                         std::end(kAdapterValueOptions))
        return Consumed::kNotMine;
    if (!value(v)) return Consumed::kError;
    if (a == "--family") {
        const auto f = ParseFamily(v);
        if (!f) return fail("--family: '" + v + "' is not one of brivel, lornex, fentra, mosket, galdir");
        o.family = *f;
    } else if (a == "--bitrate" || a == "-b") {
        const auto k = Unsigned(v, 1000);
        const bool nominal = k && std::find(std::begin(kNominalRates), std::end(kNominalRates),
                                            static_cast<int32_t>(*k)) != std::end(kNominalRates);
        if (!nominal && !(k && *k == kFentraExtraRate))
            return fail(
                "--bitrate: '" + v +
                "' is not a rate in kbit/s (10 20 33 50 62 83 100 125 250 500 1000; FENTRA also 800)");
        o.kbit = static_cast<int32_t>(*k);
    } else if (a == "--serial") {
        if (v.empty() || v.size() > kMaxSerialLength)
            return fail("--serial: the serial number must have 1 to 127 characters");
        o.serial = v;
    } else if (a == "--device") {
        const auto n = Unsigned(v, 255);
        if (!n) return fail("--device: '" + v + "' is not a device number (0-255)");
        o.device = *n;
    } else if (a == "--variant") {
        const auto n = Unsigned(v, 3);
        if (!n) return fail("--variant: '" + v + "' is not a LORNEX variant (0-3)");
        o.variant = static_cast<int32_t>(*n);
    } else if (a == "--address") {
        const auto ip = Ipv4(v);
        if (!ip) return fail("--address: '" + v + "' is not an IPv4 address like 192.168.1.20");
        o.address = *ip;
    } else if (a == "--port") {
        const auto n = Unsigned(v, 65535);
        if (!n || *n == 0) return fail("--port: '" + v + "' is not a TCP port (1-65535)");
        o.port = *n;
    } else {  // --name
        if (!ValidInterfaceName(v))
            return fail("--name: '" + v + "' must be 1 to 32 letters, digits, '_', '-' or '.'");
        o.interfaceName = v;
    }
    return Consumed::kTaken;
}

std::optional<std::string> SplitOptionValues(std::vector<std::string>& args, const ToolOptionNames& own) {
    const auto listed = [](const auto& names, std::string_view name) {
        return std::find(std::begin(names), std::end(names), name) != std::end(names);
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::size_t eq = a.find('=');
        if (a.rfind("--", 0) != 0 || eq == std::string::npos) continue;
        std::string name = a.substr(0, eq);
        std::string value = a.substr(eq + 1);
        if (listed(kAdapterValueOptions, name) || listed(own.withValue, name)) {
            if (value.empty()) return name + " needs a value";
            args[i] = std::move(name);
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(++i), std::move(value));
        } else if (listed(kAdapterSwitches, name) || listed(own.switches, name)) {
            return name + " takes no value";
        }
    }
    return std::nullopt;
}

std::optional<std::string> ParseToolArguments(
    const std::vector<std::string>& original, const ToolOptionNames& names, AdapterOptions& adapter,
    bool& help,
    const std::function<std::optional<std::string>(const std::vector<std::string>& words, std::size_t& i)>&
        own) {
    std::vector<std::string> args = original;
    if (auto problem = SplitOptionValues(args, names)) return problem;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string error;
        switch (ConsumeAdapterOption(args, i, adapter, error)) {
            case Consumed::kTaken: continue;
            case Consumed::kError: return error;
            case Consumed::kNotMine: break;
        }
        if (args[i] == "-h" || args[i] == "--help") {
            help = true;
            return std::nullopt;
        }
        if (auto problem = own(args, i)) return problem;
    }
    return std::nullopt;
}

std::string CheckAdapterOptions(const AdapterOptions& o) {
    if (o.serial && o.device) return "--serial and --device exclude each other";
    if ((o.serial || o.device) && o.family != Family::kFentra)
        return "--serial and --device choose a FENTRA adapter";
    if (o.variant != 0 && o.family != Family::kLornex) return "--variant belongs to LORNEX";
    if ((o.address || o.port != 0) && o.family != Family::kGaldir)
        return "--address and --port belong to GALDIR";
    if (o.family == Family::kGaldir && !o.simulate && (!o.address || o.port == 0))
        return "GALDIR needs --address and --port";
    if (o.kbit == kFentraExtraRate && o.family != Family::kFentra)
        return "--bitrate 800 is known only to FENTRA";
    if (o.family == Family::kMosket && !o.simulate)
        return "MOSKET works through functions a program registers; these tools drive it only with "
               "--simulate";
    return {};
}

std::string AdapterOptionsUsage() {
    return "Adapter:\n"
           "  --family F        brivel, lornex, fentra, mosket or galdir (default fentra)\n"
           "  -b, --bitrate K   bit rate in kbit/s: 10 20 33 50 62 83 100 125 250 500 1000\n"
           "                    (FENTRA also 800; default 250)\n"
           "  --serial S        FENTRA: the adapter with USB serial number S\n"
           "  --device N        FENTRA: adapter number N (default 0)\n"
           "  --variant N       LORNEX: adapter variant 0-3 (default 0), on the first parallel port\n"
           "  --address A.B.C.D GALDIR: the adapter's IPv4 address\n"
           "  --port P          GALDIR: the adapter's TCP port\n"
           "  --name IFACE      interface name written into log lines (default can0)\n"
           "  --simulate        use a simulated adapter on a simulated bus with a traffic node\n"
           "                    instead of hardware (for trying the tools and for tests)\n";
}

std::unique_ptr<OpenedAdapter> OpenedAdapter::Open(const AdapterOptions& o, SimulatedBus* sim,
                                                   std::string& error) {
    std::unique_ptr<OpenedAdapter> opened(new OpenedAdapter(o));
    gLogFamily = FamilyName(o.family);
    gLogFamilyId = o.family;
    NUVARO_Prepare();
    bool ok = false;
    std::string what = std::string(FamilyName(o.family)) + " adapter";
    switch (o.family) {
        case Family::kBrivel: ok = NUVARO_Open(BRIVEL_INTERFACE, o.kbit, &PrintDriverText); break;
        case Family::kLornex:
            what += " (variant " + std::to_string(o.variant) + ", first parallel port)";
            ok = NUVARO_Open(LORNEX_HIGH_SPEED_REV_0 + o.variant, o.kbit, &PrintDriverText);
            break;
        case Family::kFentra: {
            const std::string text = o.serial ? *o.serial : std::to_string(o.device.value_or(0));
            what += o.serial ? " with serial number " + text : " number " + text;
            opened->fentra_ = FENTRA_PrepareAdapterEx(o.serial ? fentra::kOpenBySerial : fentra::kOpenByIndex,
                                                      text.c_str());
            if (opened->fentra_ == nullptr) {
                error = "out of memory";
                return nullptr;
            }
            FENTRA_SelectActualAdapter(opened->fentra_);
            ok = NUVARO_Open(FENTRA_HIGH_SPEED_REV_0, o.kbit, &PrintDriverText);
            break;
        }
        case Family::kMosket: ok = NUVARO_Open(MOSKET_INTERFACE, o.kbit, &PrintDriverText); break;
        case Family::kGaldir: {
            const auto& a = *o.address;
            what += " at " + std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
                    "." + std::to_string(a[3]) + ":" + std::to_string(o.port);
            opened->galdir_ = GALDIR_PrepareAdapter(a.data(), o.port);
            if (opened->galdir_ == nullptr) {
                error = "out of memory";
                return nullptr;
            }
            GALDIR_SelectActualAdapter(opened->galdir_);
            HoldGaldirTexts();
            ok = NUVARO_Open(GALDIR_INTERFACE, o.kbit, &GaldirDriverText);
            break;
        }
    }
    if (!ok) {
        error = "could not open the " + what + " at " + std::to_string(o.kbit) +
                " kbit/s: check that it is connected and that you may use it";
        return nullptr;
    }
    // Connecting is the watchdog's work: the open itself only starts it.
    if (opened->galdir_ != nullptr) {
        if (const std::string why = FirstConnectionFailure(*opened->galdir_, kGaldirFirstContactLimit);
            !why.empty()) {
            error = "could not connect to the " + what + ": " + why;
            return nullptr;
        }
    }
    if (sim != nullptr && !sim->WaitUntilAdapterReady(5s)) {
        error = "the simulated " + what + " did not come up";
        return nullptr;
    }
    return opened;
}

int OpenToolAdapter(const char* tool, AdapterOptions& options, ToolAdapter& out) {
    std::string error;
    if (options.simulate) {
        out.sim = std::make_unique<SimulatedBus>(options.kbit);
        if (!out.sim->PlugAdapter(options, error)) {
            std::cerr << tool << ": " << error << "\n";
            return kExitUsage;
        }
    }
    out.opened = OpenedAdapter::Open(options, out.sim.get(), error);
    if (!out.opened) {
        std::cerr << tool << ": " << error << "\n";
        return kExitAdapter;
    }
    return kExitOk;
}

uint32_t OpenedAdapter::FramesDroppedUnsent() const {
    return galdir_ != nullptr ? galdir_->transmitExpired.load() : 0;
}

OpenedAdapter::~OpenedAdapter() {
    NUVARO_Close();  // closes BRIVEL, LORNEX and FENTRA; MOSKET and GALDIR stay open
    if (options_.family == Family::kMosket) MOSKET_Close();
    if (galdir_ != nullptr) {
        GALDIR_SelectActualAdapter(galdir_);
        GALDIR_Close();
        GALDIR_SelectActualAdapter(nullptr);
        GALDIR_DestroyAdapter(galdir_);
    }
    if (fentra_ != nullptr) {
        FENTRA_SelectActualAdapter(fentra_);
        FENTRA_Close();  // after a failed open the dispatch layer's close did nothing
        FENTRA_SelectActualAdapter(nullptr);
        FENTRA_DestroyAdapter(fentra_);
    }
}

}  // namespace nuvaro::tools
