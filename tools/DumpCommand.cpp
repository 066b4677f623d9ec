// nuvaro-dump's command line and receive loop.
#include "DumpCommand.h"

#include <chrono>
#include <iostream>
#include <memory>

#include "CanLogFile.h"
#include "CheckedOutput.h"
#include "DriverErrorFrame.h"
#include "SimulatedBus.h"
#include "nuvarolink/Dispatch.h"
#include "platform/ToolConsole.h"

namespace nuvaro::tools {
namespace {

using Clock = std::chrono::steady_clock;
// Caps a -t value at 8,640,000,000 ms; Seconds rejects anything longer, so the deadline added to
// the start time stays bounded.
constexpr uint64_t kMaxTimeLimitMs = 100ull * 24 * 3600 * 1000;  // 100 days
constexpr uint32_t kPollMs = 50;  // longest wait between looks at the stop flag
const ToolOptionNames kOwnOptions{{"--count", "--time-limit", "--filter", "--simulate-source"}, {}};

// Accepts only 1 to 12 decimal digits, with no sign or spaces. The largest value, 999,999,999,999,
// cannot overflow uint64_t, even after Seconds multiplies it by 1000. Zero is accepted here; the
// callers reject it where it is not allowed.
std::optional<uint64_t> Count(const std::string& text) {
    uint64_t v = 0;
    if (text.empty() || text.size() > 12) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// "2", "2.5", "0.010": seconds with up to three decimals, as milliseconds.
std::optional<uint64_t> Seconds(const std::string& text) {
    // Splits at the first '.', so "2.5.1" fails because its fraction "5.1" is not digits. ".5"
    // fails because its whole part is empty, and "2." fails because its fraction is empty.
    const std::size_t dot = text.find('.');
    const auto whole = Count(text.substr(0, dot));
    if (!whole) return std::nullopt;
    uint64_t ms = *whole * 1000;
    if (dot != std::string::npos) {
        const std::string frac = text.substr(dot + 1);
        if (frac.empty() || frac.size() > 3) return std::nullopt;
        const auto f = Count(frac);
        if (!f) return std::nullopt;
        // Scales the fraction by its digit count: "2.5" gives 2000 + 5*100 = 2500 ms, "2.05" gives
        // 2000 + 5*10 = 2050 ms, and "0.010" gives 0 + 10*1 = 10 ms.
        ms += *f * (frac.size() == 1 ? 100 : frac.size() == 2 ? 10 : 1);
    }
    // Zero, as in "0" or "0.000", is refused, because it would end the dump before anything is
    // read.
    if (ms == 0 || ms > kMaxTimeLimitMs) return std::nullopt;
    return ms;
}

// The default time is taken at each call, so a received frame is stamped when it is formatted.
// Driver error frames pass the time the driver reported them.
LogRecord Stamped(const CANMsg& frame, const std::string& interface,
                  std::chrono::system_clock::time_point at = std::chrono::system_clock::now(),
                  bool errorFrame = false) {
    // Splits microseconds since the epoch into the two fields of a log line: 1700000000123456 us
    // becomes seconds 1700000000 and microseconds 123456.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    LogRecord r;
    r.errorFrame = errorFrame;
    r.seconds = us / 1'000'000;
    r.microseconds = static_cast<uint32_t>(us % 1'000'000);
    r.interface = interface;
    r.frame = frame;
    return r;
}

}  // namespace

std::string DumpUsage() {
    return "Usage: nuvaro-dump [ADAPTER OPTIONS] [-n COUNT] [-t SECONDS] [-f ID[:MASK],...]\n"
           "                   [--simulate [--simulate-source LOG]]\n"
           "       nuvaro-dump --help\n"
           "\n"
           "Prints every frame the adapter receives as a log line of the common Linux CAN tools,\n"
           "for example (1700000000.123456) can0 123#DEADBEEF. nuvaro-send replays such a log.\n"
           "\n" +
           AdapterOptionsUsage() +
           "\n"
           "Dump:\n"
           "  -n, --count N          stop after N frames\n"
           "  -t, --time-limit S     stop after S seconds (up to 3 decimals)\n"
           "  -f, --filter LIST      only frames whose identifier matches ID[:MASK] (hex); an ID\n"
           "                         of 8 digits matches extended frames, of up to 3 standard ones\n"
           "  --simulate-source LOG  with --simulate: the traffic node plays LOG with its timing\n"
           "                         (default: four frames every 10 ms, endlessly)\n"
           "  -h, --help             show this text\n"
           "\n"
           "Bus errors the driver reports (LORNEX, FENTRA) are written as error frames, such as\n"
           "20000040#0000000000000000 for bus-off; they pass any filter and do not count for -n.\n"
           "\n"
           "An option's value may also follow it after '=', as in --count=2. A LOG may end its lines\n"
           "with a direction flag R or T (ignored); a bus-off error frame in it makes a simulated\n"
           "FENTRA or LORNEX adapter go bus-off, other error frames are skipped and counted.\n"
           "\n"
           "Ctrl+C ends the dump. Exit codes: 0 done (also after Ctrl+C or when a reading pipe\n"
           "closes), 2 usage, 3 LOG unreadable or malformed, 4 adapter not opened (a GALDIR\n"
           "adapter: not connected), 1 other failure, such as a write error.\n";
}

DumpParse ParseDumpCommandLine(const std::vector<std::string>& args) {
    DumpOptions o;
    // Any parse error yields no options, only the reason.
    const auto fail = [](std::string why) { return DumpParse{std::nullopt, std::move(why)}; };
    const auto problem = ParseToolArguments(
        args, kOwnOptions, o.adapter, o.help,
        [&](const std::vector<std::string>& words, std::size_t& i) -> std::optional<std::string> {
            // The callback sees the word at i and, for an option that takes a value, advances i
            // past that value. The short forms -n, -t and -f are handled here alongside the long
            // names.
            const std::string& a = words[i];
            if (a != "-n" && a != "--count" && a != "-t" && a != "--time-limit" && a != "-f" &&
                a != "--filter" && a != "--simulate-source")
                return "unknown option '" + a + "'";
            if (i + 1 >= words.size()) return a + " needs a value";
            const std::string& v = words[++i];
            if (a == "-n" || a == "--count") {
                const auto n = Count(v);
                // A count of 0 is refused, since -n 0 would print nothing.
                if (!n || *n == 0) return a + ": '" + v + "' is not a frame count (1 or more)";
                o.count = *n;
            } else if (a == "-t" || a == "--time-limit") {
                const auto ms = Seconds(v);
                if (!ms) return a + ": '" + v + "' is not a time in seconds like 10 or 2.5";
                o.timeLimitMs = *ms;
            } else if (a == "-f" || a == "--filter") {
                std::string error;
                const auto f = FrameFilter::Parse(v, error);
                // Each -f adds its items to the earlier ones, so "-f 100 -f 200" is the same as
                // "-f 100,200". A value that parses to no items, such as "", is refused.
                if (!f || f->Empty()) return a + ": " + (f ? "empty filter" : error);
                o.filter.Add(*f);
            } else {
                o.simulateSource = v;
            }
            return std::nullopt;
        });
    if (problem) return fail(*problem);
    // --help skips the adapter checks, so it works without any adapter options.
    if (o.help) return DumpParse{o, {}};
    if (const std::string check = CheckAdapterOptions(o.adapter); !check.empty()) return fail(check);
    if (!o.simulateSource.empty() && !o.adapter.simulate) return fail("--simulate-source needs --simulate");
    return DumpParse{o, {}};
}

int RunDump(const DumpOptions& o, std::ostream& out, const std::atomic<bool>& stop) {
    AdapterOptions adapter = o.adapter;
    std::vector<TimedFrame> source;
    // The log is read and checked before the adapter is opened, so an unreadable or malformed LOG
    // exits with kExitFile without touching any adapter.
    if (!o.simulateSource.empty()) {
        const LogFile log = ReadLogFile(o.simulateSource);
        if (log.status != LogReadError::kNone) {
            std::cerr << "nuvaro-dump: " << log.error << "\n";
            return kExitFile;
        }
        // Turns the records into parallel vectors, at, frames and busOff, indexed alike. The third
        // argument tells ReplayOf whether this family's simulation can play a bus-off.
        const Replay replay = ReplayOf(log.records, true, SimulatedBus::PlaysBusOff(adapter.family));
        if (const std::string note = SkippedNote(replay, o.simulateSource); !note.empty())
            std::cerr << "nuvaro-dump: " << note << "\n";
        for (std::size_t i = 0; i < replay.frames.size(); ++i)
            source.push_back({replay.at[i], replay.frames[i], replay.busOff[i]});
    }
    DriverErrorFrames driverErrors;  // before the open: a driver may report at once
    ToolAdapter tool;
    if (const int failed = OpenToolAdapter("nuvaro-dump", adapter, tool); failed != kExitOk) return failed;
    auto& sim = tool.sim;
    if (sim) {
        if (o.simulateSource.empty())
            sim->PlayEndlessTraffic();
        else
            sim->PlayTraffic(source);
    }

    const auto start = Clock::now();
    const auto deadline =
        o.timeLimitMs ? start + std::chrono::milliseconds(*o.timeLimitMs) : Clock::time_point::max();
    uint64_t printed = 0;
    CheckedOutput output("nuvaro-dump", out);
    bool outputOpen = true;
    // Ends on a stop request, on a failed or closed output, or once count frames have passed the
    // filter. The time limit is checked inside the loop.
    while (!stop.load() && outputOpen && (!o.count || printed < *o.count)) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        // Bus errors and error states come as error frames; they pass any filter and do not count.
        for (const auto& e : driverErrors.Take()) {
            if (outputOpen)
                outputOpen =
                    output.WriteLine(FormatLogLine(Stamped(e.frame, adapter.interfaceName, e.at, true)));
        }
        CANMsg frame{};
        if (NUVARO_GetCANMessage(&frame)) {
            // A filtered-out frame loops straight back without waiting, so a burst of unwanted
            // frames is drained at full speed and does not count toward -n.
            if (!o.filter.Passes(frame)) continue;
            outputOpen = output.WriteLine(FormatLogLine(Stamped(frame, adapter.interfaceName)));
            ++printed;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // Waits at most kPollMs, and no longer than the time left before the deadline: 30 ms left
        // waits 30, 120 ms left waits 50. A remainder under 1 ms still waits 1 ms, because 0 is
        // never passed.
        NUVARO_WaitForRxMessage(static_cast<uint32_t>(left < kPollMs ? (left > 0 ? left : 1) : kPollMs));
    }
    {
        platform::StdoutToStderr keepLogClean;  // the driver's close report is no frame
        // The adapter is closed inside the redirect's scope, so the driver's close report goes to
        // standard error and not into the frame log on standard output.
        tool.opened.reset();
    }
    // A stop request is the usual way to end an unlimited dump, and a closed pipe as good.
    return output.Failed() ? kExitFailure : kExitOk;
}

}  // namespace nuvaro::tools
