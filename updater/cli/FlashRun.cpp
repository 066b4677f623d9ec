// The CLI's update run and the --list output.
#include "FlashRun.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "PumpSession.h"
#include "ketrion/HexReader.h"

namespace ketrion::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Interval between polls of the engine; it also bounds how late an interrupt or a stall is
// noticed.
constexpr auto kPollPeriod = 100ms;

// The driver's log callback carries no context; the run in progress lends it its console.
std::atomic<CliConsole*> g_logConsole{nullptr};

// The code is ignored and a null text becomes an empty line. Texts that arrive while no console is
// lent are dropped.
void LogToConsole(int /*code*/, const char* text) {
    if (CliConsole* console = g_logConsole.load()) console->Line(text ? text : "");
}

// Lends the console for one scope. In RunFlash it is declared before the session, so it is
// destroyed after it, and texts logged during the session's teardown still reach the console.
struct ConsoleLoan {
    explicit ConsoleLoan(CliConsole& c) { g_logConsole.store(&c); }
    ~ConsoleLoan() { g_logConsole.store(nullptr); }
};

// Sum of the words of all records, used in the image summary and the final verified message.
std::size_t WordCount(const std::vector<FlashRecord>& records) {
    std::size_t words = 0;
    for (const auto& r : records) words += r.WordCount;
    return words;
}

// Returns kExitOk when the image is usable, else reports why.
ExitCode CheckImage(const HexImage& image, const std::string& path, CliConsole& console) {
    // NoRecordsInWindow leaves the switch and is reported as kExitNoData, like any status not
    // handled inside it.
    switch (image.Report.Status) {
    case HexLoadStatus::Loaded:
        return kExitOk;
    case HexLoadStatus::OpenFailed:
        console.Error(DescribeHexLoad(image.Report, path));
        return kExitFileUnreadable;
    case HexLoadStatus::NoRecordsInWindow:
        break;
    }
    console.Error(DescribeHexLoad(image.Report, path));
    return kExitNoData;
}

std::string AdapterText(const AdapterChoice& choice) {
    return choice.bySerial ? "serial number " + choice.text : "device number " + choice.text;
}

}  // namespace

ExitCode ListRecords(const std::string& hexPath, std::ostream& out, CliConsole& console) {
    const HexImage image = ReadHexFile(hexPath);
    if (ExitCode code = CheckImage(image, hexPath, console); code != kExitOk) return code;
    char buf[32];
    for (const auto& r : image.Records) {
        // Address as eight uppercase hex digits, then the word count in decimal; 32 bytes is
        // enough for either piece.
        std::snprintf(buf, sizeof buf, "0x%08" PRIX32 " %u", r.Address, static_cast<unsigned>(r.WordCount));
        out << buf;
        // At most kMaxWordsPerRecord words are printed, so a larger WordCount never reads past
        // Words.
        for (std::size_t w = 0; w < r.WordCount && w < kMaxWordsPerRecord; ++w) {
            std::snprintf(buf, sizeof buf, " 0x%08" PRIX32, r.Words[w]);
            out << buf;
        }
        out << '\n';
    }
    out.flush();
    return kExitOk;
}

ExitCode RunFlash(const CliOptions& options, PumpEngine& engine, PumpLink& link, CliConsole& console,
                  const FlashHooks& hooks) {
    const HexImage image = ReadHexFile(options.hexPath);
    if (ExitCode code = CheckImage(image, options.hexPath, console); code != kExitOk) return code;
    // The file is read a second time, now by the engine. A count of zero here means that load
    // found nothing, even though the first read passed the checks.
    engine.LoadHexFile(options.hexPath);
    const std::size_t total = engine.RecordCount();
    if (total == 0) {
        console.Error("'" + options.hexPath + "' gave no records when loaded (was it changed meanwhile?)");
        return kExitNoData;
    }
    console.Line("Image " + options.hexPath + ": " + std::to_string(total) + " records, " +
                 std::to_string(WordCount(image.Records)) + " words");

    // Declared before the session so that it outlives it.
    ConsoleLoan loan(console);
    PumpSession session(engine, link, &LogToConsole);
    if (options.adapter.bySerial) {
        console.Line("FENTRA serial number: " + options.adapter.text);
    } else {
        console.Line("FENTRA device number " + options.adapter.text);
    }
    // On failure the status output gets "FENTRA Error" and standard error gets the reason; the
    // exit code is kExitAdapter.
    if (!session.Open(options.adapter)) {
        console.Line("FENTRA Error");
        console.Error("FENTRA adapter (" + AdapterText(options.adapter) +
                      ") not found or could not be opened; check that it is plugged in and that "
                      "you may access it (see the udev rule in the README)");
        return kExitAdapter;
    }
    console.Line("FENTRA OK");

    engine.StartUpdate();
    const auto timeout = std::chrono::seconds(options.timeoutSeconds);
    auto lastProgress = Clock::now();
    // No record index is -1, so the first poll always draws the bar and restarts the stall clock.
    int32_t lastIndex = -1;
    bool verified = false;
    bool pauseAnnounced = false;
    ExitCode result = kExitOk;
    for (;;) {
        if (hooks.interrupted && hooks.interrupted->load()) {
            console.EndProgress();
            console.Error("interrupted; adapter closed, the device may hold a partial image");
            result = kExitInterrupted;
            break;
        }
        const PumpProgress p = engine.TakeProgress();
        // Once any poll reports done, verified stays true. The loop ends only when the pump has
        // also counted the reboot command as sent.
        if (p.done) verified = true;
        const auto now = Clock::now();
        if (p.recordIndex != lastIndex) {
            lastIndex = p.recordIndex;
            lastProgress = now;
            console.Progress(static_cast<std::size_t>(p.recordIndex), total);
        }
        if (verified && session.Pump().Counters().rebootSent) break;
        // Announced at most once per run, and only while the pause end still lies ahead.
        if (const auto pauseEnd = session.Pump().LongPauseUntil(); !pauseAnnounced && pauseEnd > now) {
            pauseAnnounced = true;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pauseEnd - now).count();
            console.Line("Device prepares its flash: waiting " + std::to_string(ms) + " ms");
        }
        // The preparation pause is a wait the protocol asks for, not a stall.
        const auto quietSince = std::max(lastProgress, session.Pump().LongPauseUntil());
        // The stall clock counts from the later of the last index change and the pause end. With a
        // 30 s timeout and a pause ending at T and no progress, the run gives up just after T + 30
        // s.
        if (now > quietSince + timeout) {
            console.EndProgress();
            console.Error("no progress for " + std::to_string(options.timeoutSeconds) +
                          " s at record " + std::to_string(lastIndex) + " of " + std::to_string(total) +
                          ": the device does not answer (is it powered, on the bus, at 250 kbit/s?)");
            result = kExitTimeout;
            break;
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
    // The counters are read before Shutdown. They are printed on every path that reaches here,
    // failures included, before the early return.
    const PumpCounters counters = session.Pump().Counters();
    session.Shutdown();
    console.Line("Frames sent: " + std::to_string(counters.framesSent) + ", repeated after silence: " +
                 std::to_string(counters.framesResent) + ", received: " + std::to_string(counters.framesReceived));
    if (result != kExitOk) return result;

    console.EndProgress();
    console.Line("Reboot OK");
    console.Line("Verified " + std::to_string(WordCount(image.Records)) + " words in " +
                 std::to_string(total) + " records; reboot command sent");
    // The device check runs after Shutdown, with the adapter closed. A non-empty text turns a
    // verified run into kExitVerifyFailed.
    if (hooks.checkDevice) {
        if (std::string problem = hooks.checkDevice(); !problem.empty()) {
            console.Error(problem);
            return kExitVerifyFailed;
        }
    }
    return kExitOk;
}

}  // namespace ketrion::cli
