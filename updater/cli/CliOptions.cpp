// Parsing of ketrionflash-cli's arguments. Strict: every mistake is a usage error with a reason.
#include "CliOptions.h"

#include <charconv>

namespace ketrion::cli {
namespace {

// The driver keeps at most 127 characters of a serial number; a longer one could never match.
constexpr std::size_t kMaxSerialLength = 127;
// Upper bound of --timeout: 86400 seconds, one day.
constexpr uint32_t kMaxTimeoutSeconds = 24 * 3600;
// Upper bound of --prepare-pause: 60000 ms, one minute.
constexpr uint32_t kMaxPreparePauseMs = 60'000;

// Accepts only an unsigned decimal that fills the whole text and is not above max. "", "12x",
// "-1", "+5" and values too large for uint32_t all give nullopt.
std::optional<uint32_t> ParseNumber(const std::string& text, uint32_t max) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::string UsageText() {
    return "Usage: ketrionflash-cli [--serial S | --device N] [--timeout SECONDS]\n"
           "                        [--simulate [--prepare-pause MS] [--simulate-faults F]] FILE.hex\n"
           "       ketrionflash-cli --list FILE.hex\n"
           "       ketrionflash-cli --help\n"
           "\n"
           "Writes an Intel HEX firmware image into a KETRION device through a FENTRA USB-CAN\n"
           "adapter at 250 kbit/s, verifying every word, then reboots the device.\n"
           "\n"
           "  --serial S          use the adapter with USB serial number S\n"
           "  --device N          use adapter number N (default 0)\n"
           "  --simulate          use a simulated adapter and device instead of hardware\n"
           "  --prepare-pause MS  with --simulate: shorten the 8000 ms preparation pause\n"
           "  --simulate-faults F with --simulate: make the device misbehave, e.g.\n"
           "                      lost=0.1,wrong=0.05,higher=0.02,lower=0.02,late=0.05 or silent\n"
           "  --timeout SECONDS   give up after this long without progress (default 30)\n"
           "  --list              print the records the device would receive and exit\n"
           "  --help              show this text\n"
           "\n"
           "Exit codes: 0 verified and rebooted, 2 usage, 3 file unreadable, 4 no data in the\n"
           "device's address window, 5 adapter not found or open failed, 6 no progress within\n"
           "the timeout, 7 simulated device memory differs from the image, 130 interrupted.\n";
}

// Arguments are read in one pass, in any order, and a later --serial or --device replaces the
// adapter. The checks that combine options run only after the loop, so --prepare-pause given
// before --simulate is accepted.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    CliOptions o;
    bool haveSerial = false, haveDevice = false, haveList = false;
    std::vector<std::string> files;
    auto fail = [](std::string why) { return ParseResult{std::nullopt, std::move(why)}; };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as this option's value and moves i past it. So "--serial --list"
        // uses "--list" as the serial number, and an option at the end fails.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        // Returns at once, so nothing after --help is checked.
        if (a == "--help" || a == "-h") {
            o.mode = CliMode::Help;
            return ParseResult{o, {}};
        } else if (a == "--list") {
            haveList = true;
        } else if (a == "--simulate") {
            o.simulate = true;
        } else if (a == "--serial") {
            if (!value(v)) return fail("--serial needs a serial number");
            if (v.empty() || v.size() > kMaxSerialLength)
                return fail("--serial: the serial number must have 1 to 127 characters");
            o.adapter = {true, v};
            haveSerial = true;
        } else if (a == "--device") {
            if (!value(v)) return fail("--device needs a number");
            auto n = ParseNumber(v, 255);
            if (!n) return fail("--device: '" + v + "' is not a device number (0-255)");
            // Stored as the decimal text of the parsed number, so "007" becomes "7".
            o.adapter = {false, std::to_string(*n)};
            haveDevice = true;
        } else if (a == "--timeout") {
            if (!value(v)) return fail("--timeout needs a number of seconds");
            auto n = ParseNumber(v, kMaxTimeoutSeconds);
            // Zero is rejected, leaving the range 1 to 86400 seconds.
            if (!n || *n == 0) return fail("--timeout: '" + v + "' is not a number of seconds (1-86400)");
            o.timeoutSeconds = *n;
        } else if (a == "--prepare-pause") {
            if (!value(v)) return fail("--prepare-pause needs milliseconds");
            auto n = ParseNumber(v, kMaxPreparePauseMs);
            if (!n) return fail("--prepare-pause: '" + v + "' is not a pause in ms (0-60000)");
            o.preparePauseMs = *n;
        } else if (a == "--simulate-faults") {
            if (!value(v)) return fail("--simulate-faults needs a fault text");
            // The fault text is stored unchecked here.
            o.simulateFaults = v;
        } else if (a == "--") {
            // Everything after "--" counts as a file name, even text that starts with '-'.
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (haveSerial && haveDevice) return fail("--serial and --device exclude each other");
    // A real device needs the full pause to prepare its flash; only the simulation may skip it.
    if (o.preparePauseMs && !o.simulate) return fail("--prepare-pause needs --simulate");
    if (!o.simulateFaults.empty() && !o.simulate) return fail("--simulate-faults needs --simulate");
    // Exactly one file is required, for --list as well.
    if (files.size() != 1) return fail(files.empty() ? "no HEX file given" : "more than one HEX file given");
    o.hexPath = files[0];
    // --list switches the mode only after every check passes. It therefore needs the same single
    // file and accepts adapter options it never uses.
    if (haveList) o.mode = CliMode::List;
    return ParseResult{o, {}};
}

}  // namespace ketrion::cli
