// The adapter options every program of the tool chain shares (nuvaro-dump, nuvaro-send,
// ketrionflash-cli): which family, which adapter of it, at which rate. Parsing and checking only;
// opening the adapter is each program's own business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::tools {

enum class Family { kBrivel, kLornex, kFentra, kMosket, kGaldir };

struct AdapterOptions {
    Family family = Family::kFentra;
    int32_t kbit = 250;
    std::optional<std::string> serial;   // FENTRA: USB serial number
    std::optional<uint32_t> device;      // FENTRA: device index
    int32_t variant = 0;                 // LORNEX: 0-3
    std::optional<std::array<uint8_t, 4>> address;  // GALDIR
    uint32_t port = 0;                   // GALDIR
    bool simulate = false;
    std::string interfaceName = "can0";  // the name written into log lines
};

enum class Consumed { kNotMine, kTaken, kError };

// The long adapter options that take a value (--family ... --name); -b is --bitrate's short form.
bool IsAdapterValueOption(std::string_view name);

// Takes the adapter option at args[i] (and its value, advancing i). kError sets error.
Consumed ConsumeAdapterOption(const std::vector<std::string>& args, std::size_t& i, AdapterOptions& options,
                              std::string& error);
// Checks that the options fit together; an empty text when they do.
std::string CheckAdapterOptions(const AdapterOptions& options);
// The adapter part of the --help texts.
std::string AdapterOptionsUsage();
// The lines of it that pick the adapter of each family (--serial to --port).
std::string AdapterSelectionUsage();
const char* FamilyName(Family family);
// "brivel", "lornex", ... (any case); empty for an unknown name.
std::optional<Family> ParseFamily(std::string name);

// "192.168.1.20"; empty unless four numbers 0-255.
std::optional<std::array<uint8_t, 4>> ParseIpv4(const std::string& text);
struct GatewayEndpoint {
    std::array<uint8_t, 4> address{};
    uint32_t port = 0;
    bool operator==(const GatewayEndpoint&) const = default;
};
// "192.168.1.20:4001"; empty unless an address and a port 1-65535.
std::optional<GatewayEndpoint> ParseGatewayEndpoint(const std::string& text);
// "192.168.1.20:4001"
std::string EndpointText(const std::array<uint8_t, 4>& address, uint32_t port);

}  // namespace nuvaro::tools
