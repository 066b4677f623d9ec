// Parsing and checking of the adapter options the programs share.
#include "AdapterOptionSet.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace nuvaro::tools {
namespace {

// These are the rates --bitrate accepts for every family. The error text in ConsumeAdapterOption
// and AdapterOptionsUsage list them too and must change with this table.
constexpr int32_t kNominalRates[] = {10, 20, 33, 50, 62, 83, 100, 125, 250, 500, 1000};
// Parsing accepts 800 for any family; CheckAdapterOptions then refuses it unless the family is
// FENTRA.
constexpr int32_t kFentraExtraRate = 800;  // the FENTRA driver's own table has it
constexpr std::size_t kMaxSerialLength = 127;
constexpr std::size_t kMaxInterfaceName = 32;
// Every name here needs its own branch in ConsumeAdapterOption, whose last branch takes anything
// else as --name. SplitOptionValues also uses this table to split name=value words.
constexpr std::string_view kAdapterValueOptions[] = {"--family",  "--bitrate", "--serial", "--device",
                                                     "--variant", "--address", "--port",   "--name"};

// The whole text must be decimal digits. from_chars takes no sign, blank or prefix, and ptr != end
// refuses trailing characters, so "12a" and "-1" fail while "007" gives 7. A value above uint32_t
// or above max fails too.
std::optional<uint32_t> Unsigned(const std::string& text, uint32_t max) {
    uint32_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || ptr != end || v > max) return std::nullopt;
    return v;
}

// The cast to unsigned char keeps isalnum defined for bytes above 127, which are refused.
bool ValidInterfaceName(const std::string& name) {
    if (name.empty() || name.size() > kMaxInterfaceName) return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.'; });
}

}  // namespace

std::optional<std::array<uint8_t, 4>> ParseIpv4(const std::string& text) {
    std::array<uint8_t, 4> out{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.', start);
        // The first three parts must end at a dot and the last must not. "1.2.3" fails at the
        // third part and "1.2.3.4.5" at the fourth; an empty part, as in "1..2.3", fails in
        // Unsigned.
        if ((i < 3) != (dot != std::string::npos)) return std::nullopt;
        const auto part =
            Unsigned(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start), 255);
        if (!part) return std::nullopt;
        out[i] = static_cast<uint8_t>(*part);
        start = dot + 1;
    }
    return out;
}

// The name is compared in lower case, so FENTRA and Fentra both give kFentra.
std::optional<Family> ParseFamily(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "brivel") return Family::kBrivel;
    if (name == "lornex") return Family::kLornex;
    if (name == "fentra") return Family::kFentra;
    if (name == "mosket") return Family::kMosket;
    if (name == "galdir") return Family::kGaldir;
    return std::nullopt;
}

std::optional<GatewayEndpoint> ParseGatewayEndpoint(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto address = ParseIpv4(text.substr(0, colon));
    const auto port = Unsigned(text.substr(colon + 1), 65535);
    if (!address || !port || *port == 0) return std::nullopt;
    return GatewayEndpoint{*address, *port};
}

std::string EndpointText(const std::array<uint8_t, 4>& a, uint32_t port) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(port);
}

// A linear search over the eight names; -b and --simulate are not among them.
bool IsAdapterValueOption(std::string_view name) {
    return std::find(std::begin(kAdapterValueOptions), std::end(kAdapterValueOptions), name) !=
           std::end(kAdapterValueOptions);
}

const char* FamilyName(Family family) {
    switch (family) {
        case Family::kBrivel: return "BRIVEL";
        case Family::kLornex: return "LORNEX";
        case Family::kFentra: return "FENTRA";
        case Family::kMosket: return "MOSKET";
        case Family::kGaldir: return "GALDIR";
    }
    // Reached only for a value outside the five enumerators.
    return "?";
}

// A missing value gives kError without moving i. kNotMine leaves i and error as they were. kTaken
// leaves i on the value, so the caller's ++i moves past it.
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
    if (a != "-b" && !IsAdapterValueOption(a)) return Consumed::kNotMine;
    if (!value(v)) return Consumed::kError;
    if (a == "--family") {
        const auto f = ParseFamily(v);
        if (!f) return fail("--family: '" + v + "' is not one of brivel, lornex, fentra, mosket, galdir");
        o.family = *f;
    } else if (a == "--bitrate" || a == "-b") {
        // Unsigned caps the value at 1000, and then it must be in the table or be 800: "800"
        // passes here, while "0" and "1500" fail.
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
        // Any number sets device, 0 included, so --device 0 together with --serial is refused
        // later.
        o.device = *n;
    } else if (a == "--variant") {
        const auto n = Unsigned(v, 3);
        if (!n) return fail("--variant: '" + v + "' is not a LORNEX variant (0-3)");
        // Variant 0 equals the default, so CheckAdapterOptions cannot tell it from no --variant.
        o.variant = static_cast<int32_t>(*n);
    } else if (a == "--address") {
        const auto ip = ParseIpv4(v);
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

// The first broken rule wins, so the order decides which message the user sees. --simulate lifts
// only the GALDIR address rule and the MOSKET ban: --family galdir --simulate with no address
// passes.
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

// Built from AdapterSelectionUsage, so the lines that pick an adapter are written in one place.
std::string AdapterOptionsUsage() {
    return "Adapter:\n"
           "  --family F        brivel, lornex, fentra, mosket or galdir (default fentra)\n"
           "  -b, --bitrate K   bit rate in kbit/s: 10 20 33 50 62 83 100 125 250 500 1000\n"
           "                    (FENTRA also 800; default 250)\n" +
           AdapterSelectionUsage() +
           "  --name IFACE      interface name written into log lines (default can0)\n"
           "  --simulate        use a simulated adapter on a simulated bus with a traffic node\n"
           "                    instead of hardware (for trying the tools and for tests)\n";
}

std::string AdapterSelectionUsage() {
    return "  --serial S        FENTRA: the adapter with USB serial number S\n"
           "  --device N        FENTRA: adapter number N (default 0)\n"
           "  --variant N       LORNEX: adapter variant 0-3 (default 0), on the first parallel port\n"
           "  --address A.B.C.D GALDIR: the adapter's IPv4 address\n"
           "  --port P          GALDIR: the adapter's TCP port\n";
}

}  // namespace nuvaro::tools
