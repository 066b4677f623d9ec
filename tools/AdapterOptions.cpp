// Adapter options of the tools and opening the adapter through the dispatch layer.
#include "AdapterOptions.h"

#include <algorithm>
#include <atomic>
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

// Adapter options that take no value, so SplitOptionValues can refuse --simulate=1 or --help=x.
constexpr std::string_view kAdapterSwitches[] = {"--simulate", "--help"};
// The GALDIR driver's first attempt: two connects of up to 3 s each, and its pauses.
constexpr auto kGaldirFirstContactLimit = 10s;

// Driver texts, on standard error, and the error frames some of them stand for: a LogCallback
// has no context, so the family is process-wide.
const char* gLogFamily = "";
// Open sets these before any driver call, and PrintDriverText reads them. There is one family per
// process, so two adapters opened at once would share it.
std::atomic<Family> gLogFamilyId{Family::kFentra};
// Prints a line such as "FENTRA [3]: text". A null text prints as empty and is not handed to
// CollectDriverText.
void PrintDriverText(int32_t code, const char* text) {
    std::fprintf(stderr, "%s [%d]: %s\n", gLogFamily, static_cast<int>(code), text != nullptr ? text : "");
    if (text != nullptr) CollectDriverText(gLogFamilyId.load(), code, text);
}

}  // namespace

// Turns "--bitrate=500" into the two words "--bitrate" and "500" in place; ++i steps over the
// inserted value so it is not examined again. Only words starting with -- are split, so -b=500
// stays whole, and unknown --x=y words are left for the tool's own parser.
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
        if (IsAdapterValueOption(name) || listed(own.withValue, name)) {
            if (value.empty()) return name + " needs a value";
            args[i] = std::move(name);
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(++i), std::move(value));
        } else if (listed(kAdapterSwitches, name) || listed(own.switches, name)) {
            return name + " takes no value";
        }
    }
    return std::nullopt;
}

// Works on a copy, so the caller's words stay as given. Each word is tried first as an adapter
// option, then as -h or --help, which end parsing at once, then by own. own gets i by reference
// and must leave it on the last word it took. The first problem ends parsing.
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
            // i already stands on the option's value, so the loop's ++i moves to the next option.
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

std::unique_ptr<OpenedAdapter> OpenedAdapter::Open(const AdapterOptions& o, SimulatedBus* sim,
                                                   std::string& error) {
    // The adapter is owned from the start, so every early return below destroys it, and its
    // destructor closes what was opened so far.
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
            // The variant is added to the revision 0 constant: variant 2 asks for the interface
            // two past it.
            ok = NUVARO_Open(LORNEX_HIGH_SPEED_REV_0 + o.variant, o.kbit, &PrintDriverText);
            break;
        case Family::kFentra: {
            // A serial number wins over an index; with neither, index 0 is passed as the text "0".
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
        // For example: "could not open the FENTRA adapter number 0 at 250 kbit/s: ...".
        error = "could not open the " + what + " at " + std::to_string(o.kbit) +
                " kbit/s: check that it is connected and that you may use it";
        return nullptr;
    }
    // Connecting is the watchdog's work: the open itself only starts it.
    if (opened->galdir_ != nullptr) {
        // The first connection gets up to 10 s; an empty reason means it was made.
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

// With --simulate, the simulated bus is made and the adapter plugged into it before Open, which
// then waits up to 5 s for it. A failed plug gives kExitUsage; a failed open gives kExitAdapter.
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

// Only GALDIR counts frames dropped unsent; every other family gives 0.
uint32_t OpenedAdapter::FramesDroppedUnsent() const {
    return galdir_ != nullptr ? galdir_->transmitExpired.load() : 0;
}

// Each FENTRA or GALDIR adapter is selected for its own close, and the selection is cleared before
// that adapter is destroyed.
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
