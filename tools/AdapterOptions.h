// The adapter options nuvaro-dump and nuvaro-send share, and opening the chosen adapter through
// the dispatch layer (NUVARO_ functions), real or on a simulated bus.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FentraAdapter;
struct GaldirAdapter;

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

// Takes the adapter option at args[i] (and its value, advancing i). kError sets error.
Consumed ConsumeAdapterOption(const std::vector<std::string>& args, std::size_t& i, AdapterOptions& options,
                              std::string& error);
// Checks that the options fit together; an empty text when they do.
std::string CheckAdapterOptions(const AdapterOptions& options);
// The adapter part of the --help texts.
std::string AdapterOptionsUsage();
const char* FamilyName(Family family);

class SimulatedBus;

// An adapter opened through the dispatch layer; closed (also MOSKET and GALDIR, which the
// dispatch layer's close leaves open) when the object goes away.
class OpenedAdapter {
public:
    // sim: the simulated bus for --simulate, null otherwise. Errors and driver texts go to
    // standard error; on failure the result is empty and error says what to check.
    static std::unique_ptr<OpenedAdapter> Open(const AdapterOptions& options, SimulatedBus* sim,
                                               std::string& error);
    ~OpenedAdapter();
    OpenedAdapter(const OpenedAdapter&) = delete;
    OpenedAdapter& operator=(const OpenedAdapter&) = delete;

private:
    explicit OpenedAdapter(const AdapterOptions& options) : options_(options) {}
    AdapterOptions options_;
    FentraAdapter* fentra_ = nullptr;
    GaldirAdapter* galdir_ = nullptr;
};

}  // namespace nuvaro::tools
