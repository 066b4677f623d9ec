// GALDIR connection outcome and driver texts as the tools show them.
#include "GaldirLink.h"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <thread>

#include "nuvarolink/Galdir.h"

namespace nuvaro::tools {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSocketErrorPrefix = "WSAGetLastError=";
constexpr std::string_view kStatusReport = "STATUS PACKET";
constexpr std::string_view kConnectionLost = "Check counter > 10, connection lost.";
constexpr std::string_view kSocketFailure = "Cannot ";  // "Cannot create TCP connection", ...
// The watchdog's counter while an opened adapter has not yet been connected, and after an
// attempt that failed.
constexpr int32_t kNotYetConnected = 255;
constexpr int32_t kAfterFailedConnect = 10;
constexpr auto kContactPoll = 10ms;

struct SocketError {
    int code;
    const char* reason;
};

// The numbers the socket library reports, on every system (Windows Sockets numbering).
constexpr SocketError kSocketErrors[] = {
    {10013, "permission denied"},
    {10048, "address already in use"},
    {10049, "address not available"},
    {10050, "network is down"},
    {10051, "network is unreachable"},
    {10052, "network dropped the connection"},
    {10053, "connection aborted"},
    {10054, "connection reset by the adapter"},
    {10055, "no buffer space available"},
    {10057, "not connected"},
    {10060, "no answer (connection timed out)"},
    {10061, "connection refused"},
    {10064, "host is down"},
    {10065, "no route to host"},
};

struct DriverTexts {
    std::mutex mutex;
    bool held = false;
    std::string heldReason;
    GaldirTextFilter filter;
};

DriverTexts& Texts() {
    static DriverTexts texts;
    return texts;
}

}  // namespace

std::optional<int> SocketErrorCode(std::string_view text) {
    if (text.substr(0, kSocketErrorPrefix.size()) != kSocketErrorPrefix) return std::nullopt;
    const std::string_view digits = text.substr(kSocketErrorPrefix.size());
    int code = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return code;
}

std::string SocketErrorReason(int code) {
    for (const auto& e : kSocketErrors) {
        if (e.code == code) return e.reason;
    }
    return "socket error " + std::to_string(code);
}

std::optional<std::string> GaldirTextFilter::Pass(std::string_view text) {
    if (text.substr(0, kStatusReport.size()) == kStatusReport) {
        printed_.clear();  // the adapter answers: the next trouble is news again
        return std::string(text);
    }
    const auto code = SocketErrorCode(text);
    std::string shown = code ? SocketErrorReason(*code) : std::string(text);
    // Only the texts of failed (re)connections repeat with every watchdog cycle; every other
    // text, losses above all, is news each time.
    const bool connecting =
        code || text == kConnectionLost || text.substr(0, kSocketFailure.size()) == kSocketFailure;
    if (connecting && !printed_.insert(shown).second) return std::nullopt;
    return shown;
}

void GaldirDriverText(int32_t code, const char* text) {
    DriverTexts& t = Texts();
    const std::lock_guard lock(t.mutex);
    const std::string_view view = text != nullptr ? text : "";
    if (t.held) {
        if (const auto socketError = SocketErrorCode(view)) t.heldReason = SocketErrorReason(*socketError);
        return;
    }
    if (const auto shown = t.filter.Pass(view))
        std::fprintf(stderr, "GALDIR [%d]: %s\n", static_cast<int>(code), shown->c_str());
}

void HoldGaldirTexts() {
    DriverTexts& t = Texts();
    const std::lock_guard lock(t.mutex);
    t.held = true;
    t.heldReason.clear();
}

std::string FirstConnectionFailure(const GaldirAdapter& adapter, std::chrono::milliseconds limit) {
    // The watchdog's first attempt leaves the counter at 0 when it connected and at 10 when it
    // failed; a connected adapter's counter climbs back to 10 only after five silent seconds.
    const auto end = std::chrono::steady_clock::now() + limit;
    int32_t counter = adapter.checkCounter.load();
    while (counter == kNotYetConnected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kContactPoll);
        counter = adapter.checkCounter.load();
    }
    DriverTexts& t = Texts();
    const std::lock_guard lock(t.mutex);
    if (counter == kNotYetConnected)
        return "no connection within " + std::to_string(limit.count() / 1000) + " s";
    if (counter == kAfterFailedConnect) return t.heldReason.empty() ? "no connection" : t.heldReason;
    t.held = false;
    return {};
}

}  // namespace nuvaro::tools
