// The option loop of nuvaro-dump and nuvaro-send, and opening the chosen adapter through
// the dispatch layer (NUVARO_ functions), real or on a simulated bus.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AdapterOptionSet.h"

struct FentraAdapter;
struct GaldirAdapter;

namespace nuvaro::tools {

// Exit codes of both tools.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFile = 3;
inline constexpr int kExitAdapter = 4;
inline constexpr int kExitRefused = 5;
inline constexpr int kExitInterrupted = 130;

// A tool's own long options besides the adapter's: those that take a value and the switches.
struct ToolOptionNames {
    std::vector<std::string> withValue;
    std::vector<std::string> switches;
};
// Splits "--option=value" of an option that takes a value (the adapter's or own.withValue) into
// "--option" "value". An empty value, or a value given to a switch, is an error; anything else
// stays as it is.
std::optional<std::string> SplitOptionValues(std::vector<std::string>& args, const ToolOptionNames& own);
// The option loop of both tools, after SplitOptionValues: adapter options go into adapter,
// -h/--help sets help and ends the loop, and every other argument goes to own, which may take a
// value from words (advancing i). Returns the first error, from the adapter options or from own.
std::optional<std::string> ParseToolArguments(
    const std::vector<std::string>& args, const ToolOptionNames& names, AdapterOptions& adapter, bool& help,
    const std::function<std::optional<std::string>(const std::vector<std::string>& words, std::size_t& i)>&
        own);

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
    // Frames the library dropped unsent since the open: a GALDIR adapter's queue drops those
    // that waited too long for a connection.
    uint32_t FramesDroppedUnsent() const;
    OpenedAdapter& operator=(const OpenedAdapter&) = delete;

private:
    explicit OpenedAdapter(const AdapterOptions& options) : options_(options) {}
    AdapterOptions options_;
    FentraAdapter* fentra_ = nullptr;
    GaldirAdapter* galdir_ = nullptr;
};

// The adapter a tool works with and, for --simulate, the bus it is plugged into (which has to
// outlive it).
struct ToolAdapter {
    std::unique_ptr<SimulatedBus> sim;
    std::unique_ptr<OpenedAdapter> opened;
};

// Plugs the adapter into a simulated bus for --simulate (pointing options at it), then opens it.
// A problem goes to standard error after the tool's name; the result is kExitOk, kExitUsage (options
// the simulator cannot take) or kExitAdapter.
int OpenToolAdapter(const char* tool, AdapterOptions& options, ToolAdapter& out);

}  // namespace nuvaro::tools
