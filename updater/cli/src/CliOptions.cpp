// Parsing of ketrionflash-cli's arguments. Strict: every mistake is a usage error with a reason.
#include "CliOptions.h"

#include <charconv>

#include "ketrion/Version.h"

namespace ketrion::cli {
namespace {

using nuvaro::tools::Family;

// The driver keeps at most 127 characters of a serial number; a longer one could never match.
constexpr std::size_t kMaxSerialLength = 127;
// One day, in seconds; this matches the range 1-86400 in the --timeout error text.
constexpr uint32_t kMaxTimeoutSeconds = 24 * 3600;
constexpr uint32_t kMaxPreparePauseMs = 60'000;
// Each device of a run reports through its own driver log function; there are this many.
constexpr uint32_t kMaxDevices = 64;

// Only 1 to 3 digits count as a device number. So in "--simulate 1000", "1000" stays an argument
// and is taken as the file name.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
}

// from_chars must use the whole text, which rules out "12a", a sign and "". A value too large for
// uint32_t gives result_out_of_range. A value above max is refused as well.
std::optional<uint32_t> ParseNumber(const std::string& text, uint32_t max) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > max) return std::nullopt;
    return value;
}

// What of a fault text only the several-device simulation knows ("" when nothing): a device
// number in front ("2:lost=0.1") or an unplugged adapter ("unplug=100").
std::string NeedsSeveralDevices(const std::string& faults) {
    const std::size_t colon = faults.find(':');
    // Matches only when the first character that is not a digit is the colon itself, so
    // "2:lost=0.1" matches but "lost=0.1:2" and ":lost" do not.
    if (colon != std::string::npos && colon > 0 && faults.find_first_not_of("0123456789") == colon)
        return "a device number (" + faults.substr(0, colon + 1) + ")";
    // Checks each comma-separated piece for "unplug=..." or exactly "unplug". For
    // "lost=0.1,unplug=100", the second piece starts at 9 and matches. An empty text compares one
    // empty piece and returns "".
    std::size_t start = 0;
    while (start <= faults.size()) {
        const std::size_t comma = std::min(faults.find(',', start), faults.size());
        if (faults.compare(start, 7, "unplug=") == 0 || faults.compare(start, comma - start, "unplug") == 0)
            return "unplug";
        start = comma + 1;
    }
    return {};
}

// The family's adapter options: the tools' own checks, then what only the update tool asks.
// Fills the family, variant and gateways of o.
std::string CheckFamilyOptions(CliOptions& o, nuvaro::tools::AdapterOptions& shared, bool familyGiven,
                               bool haveSerial, bool haveDevice) {
    const bool galdirOption = !o.gateways.empty();
    // --galdir without --family selects GALDIR before any of the checks below, so those checks see
    // the family it implies.
    if (galdirOption && !familyGiven) shared.family = Family::kGaldir;  // --galdir says it all
    if (shared.family != Family::kFentra && shared.family != Family::kGaldir &&
        shared.family != Family::kLornex)
        return "--family: a KETRION device is reached through fentra, galdir or lornex";
    if (galdirOption && shared.family != Family::kGaldir) return "--galdir belongs to GALDIR";
    if (galdirOption && (shared.address || shared.port != 0))
        return "--galdir and --address/--port exclude each other";
    // A simulated GALDIR run makes its own gateways, while a real one needs exactly one way of
    // naming them. So the two checks split on o.simulate.
    if (shared.family == Family::kGaldir && o.simulate &&
        (galdirOption || shared.address || shared.port != 0))
        return "--simulate makes its own gateways; it takes no --galdir, --address or --port";
    if (shared.family == Family::kGaldir && !o.simulate && !galdirOption &&
        (!shared.address || shared.port == 0))
        return "GALDIR needs --galdir ADDRESS:PORT (or --address and --port)";
    if (o.allAdapters && shared.family != Family::kFentra) return "--all finds FENTRA adapters only";
    if (shared.family == Family::kLornex && o.simulateDevices > 1)
        return "LORNEX: the driver serves one adapter per process, so --simulate takes no count above 1";
    // The tools' checks see the update tool's serial, device and gateway choices as their own.
    if (haveSerial) shared.serial = o.serials.front();
    if (haveDevice) shared.device = 0;
    if (galdirOption) {
        shared.address = o.gateways.front().address;
        shared.port = o.gateways.front().port;
    }
    shared.simulate = o.simulate;
    // The shared check runs only after the update tool's own rules. So a conflict like --all with
    // GALDIR gets the message written above instead of a generic one.
    if (std::string problem = nuvaro::tools::CheckAdapterOptions(shared); !problem.empty()) return problem;
    // An --address and --port pair without --galdir becomes the only entry of o.gateways. Later
    // code then finds the gateway there in either form.
    if (!galdirOption && shared.address) o.gateways.push_back({*shared.address, shared.port});
    o.family = shared.family;
    o.lornexVariant = static_cast<uint32_t>(shared.variant);
    return {};
}

}  // namespace

std::string UsageText() {
    return "Usage: ketrionflash-cli [--family fentra|galdir|lornex]\n"
           "                        [--serial S ... | --device N | --all | --galdir A:P ... |\n"
           "                         --address A --port P | --variant N] [--timeout SECONDS]\n"
           "                        [--simulate [N] [--prepare-pause MS] [--simulate-faults [K:]F ...]]\n"
           "                        [--json FILE|-] FILE.hex\n"
           "       ketrionflash-cli --list FILE.hex\n"
           "       ketrionflash-cli --help | --version\n"
           "\n"
           "Writes an Intel HEX firmware image into a KETRION device over CAN at 250 kbit/s, through\n"
           "a FENTRA USB-CAN adapter, a GALDIR Ethernet gateway or a LORNEX parallel-port adapter,\n"
           "verifying every word, then reboots the device. The file is\n"
           "checked line by line first; a file with any invalid line is refused before anything\n"
           "is sent. Options take their value as the next argument or after '=' (--timeout=60).\n"
           "\n"
           "  --family F          fentra, galdir or lornex (default fentra)\n" +
           nuvaro::tools::AdapterSelectionUsage() +
           "  --galdir A.B.C.D:P  GALDIR: the gateway at address A.B.C.D, TCP port P; repeat it to\n"
           "                      flash several devices at once, one gateway each\n"
           "  --serial S          (repeated) flash several devices at once, one FENTRA adapter each\n"
           "  --all               flash through every FENTRA adapter found, all at once\n"
           "  --simulate [N]      use a simulated adapter and device instead of hardware;\n"
           "                      N simulated adapters (FTSIM001...) or, with --family galdir,\n"
           "                      N gateways on ports of 127.0.0.1, each with its own device\n"
           "  --prepare-pause MS  with --simulate: shorten the 8000 ms preparation pause\n"
           "  --simulate-faults F with --simulate: make the device misbehave, e.g.\n"
           "                      lost=0.1,wrong=0.05,higher=0.02,lower=0.02,late=0.05 or silent\n"
           "                      (the fractions may add up to 1 at most); with --simulate N also\n"
           "                      unplug=WRITES (the adapter goes away after that many writes);\n"
           "                      K:F applies F to simulated device K only\n"
           "  --json FILE         write a record of the run (image SHA-256, per device family and\n"
           "                      adapter, times, words verified, retries, result); '-' for stdout\n"
           "  --timeout SECONDS   give up after this long without progress (default 30)\n"
           "  --list              check the file and print the records the device would receive\n"
           "                      (byte addresses of the file; the device counts 16-bit words)\n"
           "  --help              show this text\n"
           "  --version           show the version\n"
           "\n"
           "Exit codes: 0 verified and rebooted, 1 internal error, 2 usage, 3 file unreadable,\n"
           "4 no data in the device's address window, 5 adapter not found or open failed\n"
           "(also a GALDIR gateway that does not answer), 6 no progress within the timeout,\n"
           "7 simulated device memory differs from the image, 8 not a valid Intel HEX file,\n"
           "9 output not written (--list, --json), 10 adapter unplugged during the run,\n"
           "11 no progress while a GALDIR gateway's connection was lost, 130 interrupted.\n"
           "With several devices the code is that of the worst result.\n";
}

std::string VersionText() { return std::string("ketrionflash-cli ") + kKetrionFlashVersion + "\n"; }

// Reads the arguments in one pass, checking each option as it is met, then checks the rules that
// span several options. --help and --version return at once, so "--help --timeout x" shows help,
// while "--timeout x --help" fails on the timeout first.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    CliOptions o;
    bool haveSerial = false, haveDevice = false, haveList = false, haveSimulateCount = false;
    bool familyGiven = false;
    nuvaro::tools::AdapterOptions shared;  // the options the CAN tools take as well, in their words
    std::vector<std::string> files;
    std::vector<std::string> runOnly;  // options that only make sense for an update run
    auto fail = [](std::string why) { return ParseResult{std::nullopt, std::move(why)}; };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // "--name=value" is the same as "--name value".
        std::optional<std::string> inlineValue;
        // Only an argument longer than 2 that starts with "--" is split, at its first '=', so
        // "--json=a=b" names the file "a=b". "-h=1" stays whole and is refused as an unknown
        // option.
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            if (const std::size_t eq = a.find('='); eq != std::string::npos) {
                inlineValue = a.substr(eq + 1);
                a.resize(eq);
            }
        }
        // Takes the inline value, or else the next argument, which is consumed even when it starts
        // with '-', so "--json -" works. It returns false only at the end of the list.
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        // An option that is only a flag is valid only without "=value".
        auto flag = [&]() { return !inlineValue; };
        std::string v;
        if (a == "--help" || a == "-h") {
            if (!flag()) return fail(a + " takes no value");
            o.mode = CliMode::kHelp;
            return ParseResult{o, {}};
        } else if (a == "--version") {
            if (!flag()) return fail("--version takes no value");
            o.mode = CliMode::kVersion;
            return ParseResult{o, {}};
        } else if (a == "--list") {
            if (!flag()) return fail("--list takes no value");
            haveList = true;
        } else if (a == "--simulate") {
            // An optional count: "--simulate 4" or "--simulate=4"; a file named only by digits
            // needs a path ("./4").
            std::optional<std::string> count = inlineValue;
            // The next argument is taken as the count only when it is 1 to 3 digits. An inline
            // value is always taken as the count and must parse.
            if (!count && i + 1 < args.size() && AllDigits(args[i + 1])) count = args[++i];
            if (count) {
                auto n = ParseNumber(*count, kMaxDevices);
                // A count of 0 is refused, and the upper limit is kMaxDevices.
                if (!n || *n == 0)
                    return fail("--simulate takes no value or a number of devices (1-64), not '" + *count +
                                "'");
                o.simulateDevices = *n;
                haveSimulateCount = true;
            }
            o.simulate = true;
            runOnly.push_back(a);
        } else if (a == "--serial") {
            if (!value(v)) return fail("--serial needs a serial number");
            if (v.empty() || v.size() > kMaxSerialLength)
                return fail("--serial: the serial number must have 1 to 127 characters");
            for (const std::string& earlier : o.serials)
                if (earlier == v) return fail("--serial " + v + " given twice");
            if (o.serials.size() >= kMaxDevices) return fail("--serial: at most 64 adapters at once");
            o.serials.push_back(v);
            // o.adapter is overwritten by each --serial, so it holds the last one, while o.serials
            // keeps them all in order.
            o.adapter = {true, v};
            haveSerial = true;
            runOnly.push_back(a);
        } else if (a == "--all") {
            if (!flag()) return fail("--all takes no value");
            o.allAdapters = true;
            runOnly.push_back(a);
        } else if (a == "--json") {
            // An empty name, as in "--json=", is refused; "-" is kept and means standard output.
            if (!value(v) || v.empty()) return fail("--json needs a file name, or '-' for standard output");
            o.jsonPath = v;
            runOnly.push_back(a);
        } else if (a == "--device") {
            if (!value(v)) return fail("--device needs a number");
            auto n = ParseNumber(v, 255);
            if (!n) return fail("--device: '" + v + "' is not a device number (0-255)");
            o.adapter = {false, std::to_string(*n)};
            haveDevice = true;
            o.deviceGiven = true;
            runOnly.push_back(a);
        } else if (a == "--timeout") {
            if (!value(v)) return fail("--timeout needs a number of seconds");
            auto n = ParseNumber(v, kMaxTimeoutSeconds);
            // A timeout of 0 is refused, because the run would give up at once.
            if (!n || *n == 0) return fail("--timeout: '" + v + "' is not a number of seconds (1-86400)");
            o.timeoutSeconds = *n;
            runOnly.push_back(a);
        } else if (a == "--prepare-pause") {
            if (!value(v)) return fail("--prepare-pause needs milliseconds");
            auto n = ParseNumber(v, kMaxPreparePauseMs);
            if (!n) return fail("--prepare-pause: '" + v + "' is not a pause in ms (0-60000)");
            o.preparePauseMs = *n;
            runOnly.push_back(a);
        } else if (a == "--simulate-faults") {
            if (!value(v)) return fail("--simulate-faults needs a fault text");
            o.simulateFaults = v;
            // simulateFaults keeps only the last text, which is the one checked below.
            // simulateFaultTexts keeps every text for the per-device split.
            o.simulateFaultTexts.push_back(v);
            runOnly.push_back(a);
        } else if (a == "--family" || a == "--variant" || a == "--address" || a == "--port") {
            if (!value(v)) return fail(a + " needs a value");
            const std::vector<std::string> option{a, v};
            std::size_t at = 0;
            std::string error;
            // The shared parser gets a two-element list starting at 0, so it reads this option and
            // its value just as the CAN tools do. Repeating an option lets the later value replace
            // the earlier one, as far as this code is concerned.
            if (nuvaro::tools::ConsumeAdapterOption(option, at, shared, error) ==
                nuvaro::tools::Consumed::kError)
                return fail(error);
            familyGiven = familyGiven || a == "--family";
            runOnly.push_back(a);
        } else if (a == "--galdir") {
            if (!value(v)) return fail("--galdir needs a gateway ADDRESS:PORT");
            const auto gateway = nuvaro::tools::ParseGatewayEndpoint(v);
            if (!gateway)
                return fail("--galdir: '" + v + "' is not a gateway ADDRESS:PORT like 192.168.1.20:4001");
            for (const auto& earlier : o.gateways)
                if (earlier == *gateway) return fail("--galdir " + v + " given twice");
            if (o.gateways.size() >= kMaxDevices) return fail("--galdir: at most 64 gateways at once");
            o.gateways.push_back(*gateway);
            runOnly.push_back(a);
        } else if (a == "--") {
            // "--=x" is refused. After a plain "--", every remaining argument is a file, even one
            // starting with '-'.
            if (inlineValue) return fail("unknown option '" + args[i] + "'");
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option '" + args[i] + "'");
        } else {
            files.push_back(a);
        }
    }
    // Reported before the family checks, so --list with an update option gets this message first.
    if (haveList && !runOnly.empty())
        return fail("--list only reads the file; " + runOnly.front() + " belongs to an update run");
    // This runs before the remaining checks, so its messages win over theirs. It also fills in
    // o.family and o.gateways, which later code reads.
    if (auto problem = CheckFamilyOptions(o, shared, familyGiven, haveSerial, haveDevice); !problem.empty())
        return fail(problem);
    if (haveSerial && haveDevice) return fail("--serial and --device exclude each other");
    if (o.allAdapters && (haveSerial || haveDevice)) return fail("--all excludes --serial and --device");
    // More than one fault text makes sense only for a several-device run. Texts without a device
    // number would simply be joined for every device.
    if (o.simulateFaultTexts.size() > 1 && !haveSimulateCount)
        return fail("--simulate-faults given more than once needs --simulate N");
    // A real device needs the full pause to prepare its flash; only the simulation may skip it.
    if (o.preparePauseMs && !o.simulate) return fail("--prepare-pause needs --simulate");
    if (!o.simulateFaults.empty() && !o.simulate) return fail("--simulate-faults needs --simulate");
    // The single simulated device has no adapter to unplug and no number to be named by; those
    // faults belong to the several-device simulation.
    if (o.simulate && !o.Parallel())
        if (const std::string why = NeedsSeveralDevices(o.simulateFaults); !why.empty())
            return fail("--simulate-faults " + o.simulateFaults + ": " + why + " needs --simulate N");
    // Exactly one HEX file is allowed; zero and two or more are told apart in the message.
    if (files.size() != 1) return fail(files.empty() ? "no HEX file given" : "more than one HEX file given");
    o.hexPath = files[0];
    // List mode is set only once every check has passed, so a bad --list line still fails with its
    // usage error.
    if (haveList) o.mode = CliMode::kList;
    return ParseResult{o, {}};
}

}  // namespace ketrion::cli
