// What the tools make of a GALDIR adapter's connection: the driver's open only starts the
// watchdog that connects, so a tool waits for the outcome of the first connection attempt, and
// the driver's texts reach standard error without the repeats of a watchdog that keeps retrying.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct GaldirAdapter;

namespace nuvaro::tools {

// The socket library reports its errors as "WSAGetLastError=N" with the Windows Sockets number
// on every system; these give the number and a plain reason for it.
std::optional<int> SocketErrorCode(std::string_view text);
std::string SocketErrorReason(int code);

// Decides which driver texts are printed: the texts of failed connection attempts once each
// until the adapter has been heard from again (a status report), all others always. Socket
// error numbers are printed as their reasons.
class GaldirTextFilter {
public:
    std::optional<std::string> Pass(std::string_view text);

private:
    std::set<std::string> printed_;
};

// The log callback the tools give the GALDIR driver. Texts are held (not printed) from
// HoldGaldirTexts until the first connection stands, so that a failed open ends with one line.
void GaldirDriverText(int32_t code, const char* text);
void HoldGaldirTexts();

// Waits up to limit for the first connection attempt of the just opened adapter to end. Empty
// when it connected (and the texts flow again); otherwise why not, and the texts stay held.
std::string FirstConnectionFailure(const GaldirAdapter& adapter, std::chrono::milliseconds limit);

}  // namespace nuvaro::tools
