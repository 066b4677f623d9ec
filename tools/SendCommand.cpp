// nuvaro-send's command line and send loop.
#include "SendCommand.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "CanLogFile.h"
#include "CanLogLine.h"
#include "CheckedOutput.h"
#include "CountText.h"
#include "DumpCommand.h"
#include "SimulatedBus.h"
#include "nuvarolink/Dispatch.h"
#include "platform/ToolConsole.h"

namespace nuvaro::tools {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// Upper bound of --gap: 3,600,000 ms, one hour.
constexpr uint32_t kMaxGapMs = 3'600'000;
constexpr auto kPollSlice = 50ms;      // longest sleep between looks at the stop flag
constexpr auto kDrainLimit = 10s;      // for the adapter's transmit queue to empty
constexpr auto kSettle = 100ms;        // for the last frames to leave the adapter itself
const ToolOptionNames kOwnOptions{{"--gap", "--file"}, {"--no-timing"}};

// Sleeps until t unless a stop is requested; false when stopped.
bool SleepUntil(Clock::time_point t, const std::atomic<bool>& stop) {
    // Sleeps in slices of at most kPollSlice, so a stop is noticed within 50 ms. A time already
    // past returns true at once.
    while (!stop.load()) {
        const auto now = Clock::now();
        if (now >= t) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(t - now, kPollSlice));
    }
    return false;
}

// Numbers frames from 1 for the message: index 0 of 3 reads "frame 1 of 3".
std::string Describe(const CANMsg& frame, std::size_t index, std::size_t total) {
    return "frame " + std::to_string(index + 1) + " of " + std::to_string(total) + " (" + FormatFrame(frame) +
           ")";
}

}  // namespace

std::string SendUsage() {
    return "Usage: nuvaro-send [ADAPTER OPTIONS] [--gap MS] FRAME...\n"
           "       nuvaro-send [ADAPTER OPTIONS] [--no-timing] --file LOG\n"
           "       nuvaro-send --help\n"
           "\n"
           "Sends CAN frames through the adapter. A FRAME is ID#DATA or ID#R: ID has 3 hex digits\n"
           "(standard) or 8 (extended), DATA up to 8 bytes as hex pairs (an optional '.' between\n"
           "them), R a remote frame with an optional length digit. Examples: 123#DEADBEEF,\n"
           "1ABCDEF0#11.22.33, 7FF#R, 18FF0001#R8. A LOG holds lines of nuvaro-dump, such as\n"
           "(1700000000.123456) can0 123#DEADBEEF (a direction flag R or T at the end is ignored);\n"
           "its frames go out at their recorded distances. Error frames (identifier 2xxxxxxx) cannot\n"
           "be sent: they are skipped, and their number is reported.\n"
           "\n" +
           AdapterOptionsUsage() +
           "  With --simulate, the frames the simulated bus's node received are printed as log\n"
           "  lines on standard output at the end.\n"
           "\n"
           "Send:\n"
           "  --gap MS        wait MS milliseconds between the frames of the command line\n"
           "  --file LOG      send the frames of LOG\n"
           "  --no-timing     send the frames of LOG back to back\n"
           "  -h, --help      show this text\n"
           "\n"
           "An option's value may also follow it after '=', as in --gap=5.\n"
           "\n"
           "Exit codes: 0 all sent, 2 usage or a bad frame, 3 LOG unreadable or malformed,\n"
           "4 adapter not opened (a GALDIR adapter: not connected), 5 the adapter refused a frame,\n"
           "1 other failure, such as a write error, 130 interrupted.\n";
}

SendParse ParseSendCommandLine(const std::vector<std::string>& args) {
    SendOptions o;
    const auto fail = [](std::string why) { return SendParse{std::nullopt, std::move(why)}; };
    bool gapGiven = false, noTiming = false;
    const auto problem = ParseToolArguments(
        args, kOwnOptions, o.adapter, o.help,
        [&](const std::vector<std::string>& words, std::size_t& i) -> std::optional<std::string> {
            const std::string& a = words[i];
            // --no-timing takes no value; the check after parsing rejects it without --file.
            if (a == "--no-timing") {
                noTiming = true;
                o.keepTiming = false;
            } else if (a == "--gap" || a == "--file") {
                if (i + 1 >= words.size()) return a + " needs a value";
                const std::string& v = words[++i];
                if (a == "--file") {
                    o.logFile = v;
                    return std::nullopt;
                }
                uint32_t gap = 0;
                // Up to 7 digits, at most 9,999,999, cannot overflow uint32_t. The range check
                // below then limits the value to kMaxGapMs.
                bool ok = !v.empty() && v.size() <= 7;
                for (char c : v) ok = ok && c >= '0' && c <= '9';
                if (ok) {
                    for (char c : v) gap = gap * 10 + static_cast<uint32_t>(c - '0');
                }
                if (!ok || gap > kMaxGapMs) return "--gap: '" + v + "' is not a time in ms (0-3600000)";
                o.gapMs = gap;
                gapGiven = true;
            } else if (!a.empty() && a[0] == '-') {
                return "unknown option '" + a + "'";
            } else {
                std::string error;
                auto frame = ParseFrame(a, error);
                if (!frame) return "frame '" + a + "': " + error;
                o.frames.push_back(*frame);
            }
            return std::nullopt;
        });
    if (problem) return fail(*problem);
    if (o.help) return SendParse{o, {}};
    if (const std::string problem = CheckAdapterOptions(o.adapter); !problem.empty()) return fail(problem);
    // Holds when both frames and --file were given, or neither.
    if (o.frames.empty() == o.logFile.empty()) return fail("give either frames or --file LOG");
    if (gapGiven && !o.logFile.empty()) return fail("--gap is for frames of the command line");
    if (noTiming && o.logFile.empty()) return fail("--no-timing is for --file");
    return SendParse{o, {}};
}

// Every family bounds its transmit queue and refuses a frame while it is full: a log sent without
// gaps waits for room as long as the queue keeps draining, and gives up only when it stops.
bool SendWhenRoom(const CANMsg& frame, const std::atomic<bool>& stop) {
    uint32_t waiting = NUVARO_GetTXBufferLength();
    auto progressed = Clock::now();
    // The queue length is read after each refusal. A length that drops restarts the kDrainLimit
    // clock, so a slowly draining queue waits indefinitely, while a length that stays put or grows
    // for 10 s gives up.
    while (!NUVARO_SendCANMessage(frame)) {
        const uint32_t now = NUVARO_GetTXBufferLength();
        if (now == 0 || stop.load()) return false;  // refused for another reason than a full queue
        if (now < waiting) progressed = Clock::now();
        waiting = now;
        if (Clock::now() - progressed > kDrainLimit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int RunSend(const SendOptions& o, std::ostream& out, const std::atomic<bool>& stop) {
    std::vector<CANMsg> frames = o.frames;
    std::vector<std::chrono::microseconds> at;
    if (!o.logFile.empty()) {
        const LogFile log = ReadLogFile(o.logFile);
        if (log.status != LogReadError::kNone) {
            std::cerr << "nuvaro-send: " << log.error << "\n";
            return kExitFile;
        }
        Replay replay = ReplayOf(log.records, o.keepTiming);
        if (const std::string note = SkippedNote(replay, o.logFile); !note.empty())
            std::cerr << "nuvaro-send: " << note << "\n";
        frames = std::move(replay.frames);
        at = std::move(replay.at);
    } else {
        for (std::size_t i = 0; i < frames.size(); ++i)
            at.push_back(std::chrono::milliseconds(uint64_t{o.gapMs} * i));
    }

    AdapterOptions adapter = o.adapter;
    ToolAdapter tool;
    if (const int failed = OpenToolAdapter("nuvaro-send", adapter, tool); failed != kExitOk) return failed;
    auto& sim = tool.sim;

    // The offsets count from after the open, so the time spent opening does not push the first
    // frame late.
    const auto start = Clock::now();
    std::size_t sent = 0;
    int result = kExitOk;
    for (; sent < frames.size(); ++sent) {
        // On any break, sent is the index of the frame that was not sent, which is also the number
        // of frames sent before it.
        if (!SleepUntil(start + at[sent], stop)) {
            result = kExitInterrupted;
            break;
        }
        if (!SendWhenRoom(frames[sent], stop)) {
            if (stop.load()) {
                result = kExitInterrupted;
                break;
            }
            std::cerr << "nuvaro-send: the adapter refused " << Describe(frames[sent], sent, frames.size())
                      << "\n";
            result = kExitRefused;
            break;
        }
    }
    // Frames still queued in the library would be lost with the close.
    const auto drainEnd = Clock::now() + kDrainLimit;
    // A stop request cuts the wait short. After an interrupt the remaining frames are not waited
    // for.
    while (NUVARO_GetTXBufferLength() > 0 && Clock::now() < drainEnd && !stop.load()) {
        std::this_thread::sleep_for(1ms);
    }
    // This and the following checks apply only while result is still kExitOk, so the first failure
    // decides the exit code.
    if (const uint32_t left = NUVARO_GetTXBufferLength(); left > 0 && result == kExitOk) {
        std::cerr << "nuvaro-send: " << CountOf(left, "frame was", "frames were") << " still queued after "
                  << kDrainLimit.count() << " s: is the bus connected and terminated?\n";
        result = kExitFailure;
    }
    if (const uint32_t dropped = tool.opened->FramesDroppedUnsent(); dropped > 0 && result == kExitOk) {
        std::cerr << "nuvaro-send: " << CountOf(dropped, "frame was", "frames were")
                  << " dropped unsent: the adapter's connection was lost\n";
        result = kExitFailure;
    }
    // Gives frames that have left the library's queue time to leave the adapter before the
    // simulated node is read or the adapter is closed.
    std::this_thread::sleep_for(kSettle);

    if (sim) {
        // The simulated node is asked for what it heard, given the number of frames sent and a 5 s
        // limit.
        const auto heard = sim->Heard(sent, 5s);
        CheckedOutput output("nuvaro-send", out);
        for (const auto& h : heard) {
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(h.at.time_since_epoch()).count();
            // Splits the reception time into seconds and microseconds, as a dump's log line does.
            const LogRecord r{us / 1'000'000, static_cast<uint32_t>(us % 1'000'000), adapter.interfaceName,
                              h.frame};
            // The first failed write ends the listing, and output.Failed then turns a successful
            // run into kExitFailure.
            if (!output.WriteLine(FormatLogLine(r))) break;
        }
        if (output.Failed() && result == kExitOk) result = kExitFailure;
        // A simulated node that heard fewer frames than were sent also fails a run that otherwise
        // succeeded.
        if (heard.size() < sent && result == kExitOk) {
            std::cerr << "nuvaro-send: the simulated bus received " << heard.size() << " of "
                      << CountOf(sent, "frame", "frames") << "\n";
            result = kExitFailure;
        }
    }
    {
        // The driver's close report is no frame: keep standard output for the simulated bus's log.
        platform::StdoutToStderr keepLogClean;
        // The adapter is closed while standard output is redirected, after the simulated bus's
        // lines have been written.
        tool.opened.reset();
    }
    return result;
}

}  // namespace nuvaro::tools
