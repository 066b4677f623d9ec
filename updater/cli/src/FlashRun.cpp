// The CLI's update run and the --list output.
#include "FlashRun.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "CliPlatform.h"
#include "ketrion/PumpSession.h"
#include "ketrion/BootloaderEngine.h"
#include "ketrion/RunEstimate.h"

namespace ketrion::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The loop in RunFlash checks interruption, progress and timeouts once per period, so each reacts
// within about 100 ms.
constexpr auto kPollPeriod = 100ms;

// The driver's log callback carries no context; the run in progress lends it its console.
std::atomic<CliConsole*> g_logConsole{nullptr};

// Heartbeat texts are dropped, and a null text becomes an empty line. Outside a ConsoleLoan the
// pointer is null and every text is lost.
void LogToConsole(int /*code*/, const char* text) {
    if (IsHeartbeatText(text)) return;
    if (CliConsole* console = g_logConsole.load()) console->Line(text ? text : "");
}

// The pointer is set for the object's lifetime. RunFlash declares the loan before the PumpSession,
// so the session is destroyed first and its last log texts still reach the console.
struct ConsoleLoan {
    explicit ConsoleLoan(CliConsole& c) { g_logConsole.store(&c); }
    ~ConsoleLoan() { g_logConsole.store(nullptr); }
};

std::size_t WordCount(const std::vector<FlashRecord>& records) {
    std::size_t words = 0;
    for (const auto& r : records) words += r.WordCount;
    return words;
}

std::string Seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

std::string AdapterText(const AdapterChoice& choice) {
    return choice.bySerial ? "serial number " + choice.text : "device number " + choice.text;
}

// What the run says about its adapter, by family.
struct AdapterWords {
    std::string family;   // "FENTRA": the status lines are "FENTRA OK" / "FENTRA Error"
    std::string which;    // the status line naming the adapter
    std::string notOpen;  // the error when the open fails
};

AdapterWords WordsFor(const CliOptions& options) {
    using nuvaro::tools::Family;
    switch (options.family) {
        case Family::kGaldir: {
            // front() expects at least one gateway in options.gateways when the family is GALDIR.
            const auto& g = options.gateways.front();
            const std::string where = nuvaro::tools::EndpointText(g.address, g.port);
            return {"GALDIR", "GALDIR gateway " + where,
                    "GALDIR gateway at " + where +
                        " did not answer; check the address and port, that the gateway is on the network "
                        "and that no firewall blocks the connection"};
        }
        case Family::kLornex: {
            const std::string variant = std::to_string(options.lornexVariant);
            return {"LORNEX", "LORNEX adapter variant " + variant + " on the first parallel port",
                    "LORNEX adapter (variant " + variant +
                        ") not found on the first parallel port or the port could not be used; check that "
                        "the adapter is connected and powered and that you may access the port"};
        }
        default: break;
    }
    return {"FENTRA",
            options.adapter.bySerial ? "FENTRA serial number: " + options.adapter.text
                                     : "FENTRA device number " + options.adapter.text,
            "FENTRA adapter (" + AdapterText(options.adapter) +
                ") not found or could not be opened; check that it is plugged in and that "
                "you may access it (see the udev rule in the README)"};
}

}  // namespace

bool IsHeartbeatText(const char* text) {
    // Any text that begins with the 13 characters of "STATUS PACKET" counts as a heartbeat. Null
    // text never does.
    return text != nullptr && std::strncmp(text, "STATUS PACKET", 13) == 0;
}

// The load status maps to an exit code. A loaded image has its details printed as errors but still
// succeeds. An invalid one adds the details as detail lines. kNoRecordsInWindow leaves the switch
// and ends as kExitNoData.
ExitCode LoadCheckedImage(const std::string& hexPath, CliConsole& console, HexImage& image) {
    image = ReadHexFile(hexPath);
    const std::vector<std::string> details = DescribeHexDetails(image.Report, hexPath);
    switch (image.Report.Status) {
        case HexLoadStatus::kLoaded:
            for (const std::string& warning : details) console.Error(warning);
            return kExitOk;
        case HexLoadStatus::kOpenFailed:
            console.Error(DescribeHexLoad(image.Report, hexPath));
            return kExitFileUnreadable;
        case HexLoadStatus::kInvalid:
            console.Error(DescribeHexLoad(image.Report, hexPath));
            for (const std::string& line : details) console.Detail(line);
            return kExitInvalidHex;
        case HexLoadStatus::kNoRecordsInWindow: break;
    }
    console.Error(DescribeHexLoad(image.Report, hexPath));
    return kExitNoData;
}

ExitCode ListRecords(const std::string& hexPath, std::ostream& out, CliConsole& console) {
    HexImage image;
    if (ExitCode code = LoadCheckedImage(hexPath, console, image); code != kExitOk) return code;
    char buf[32];
    // errno is reset so that, after a failed write, a nonzero value comes from this output. A
    // value of 0 gives the "write failed" text.
    errno = 0;
    for (const auto& r : image.Records) {
        // Each line is the address as eight hex digits, then the word count, then the words. At
        // most kMaxWordsPerRecord words are printed even when WordCount is larger.
        std::snprintf(buf, sizeof buf, "0x%08" PRIX32 " %u", r.Address, static_cast<unsigned>(r.WordCount));
        out << buf;
        for (std::size_t w = 0; w < r.WordCount && w < kMaxWordsPerRecord; ++w) {
            std::snprintf(buf, sizeof buf, " 0x%08" PRIX32, r.Words[w]);
            out << buf;
        }
        out << '\n';
        // Listing stops at the first failed write, and the error is reported once after the flush.
        if (!out) break;
    }
    out.flush();
    if (!out) {
        const int error = OutputWriteError(errno);
        console.Error(std::string("cannot write the list to standard output (") +
                      (error != 0 ? std::strerror(error) : "write failed") + ")");
        return kExitOutput;
    }
    return kExitOk;
}

ExitCode RunFlash(const CliOptions& options, UpdateEngine& engine, AdapterLink& link, CliConsole& console,
                  const FlashHooks& hooks) {
    HexImage image;
    if (ExitCode code = LoadCheckedImage(options.hexPath, console, image); code != kExitOk) return code;
    engine.LoadImage(image.Records);
    // The count is taken from the engine after LoadImage, not from the file. An engine holding no
    // records ends the run with kExitNoData before any adapter is opened.
    const std::size_t total = engine.RecordCount();
    if (total == 0) {
        console.Error("'" + options.hexPath + "' gave no records to write");
        return kExitNoData;
    }
    const std::size_t words = WordCount(image.Records);
    // Without a given pause, the engine's default preparation delay is assumed. Here it only feeds
    // the time estimate.
    const auto pause =
        std::chrono::milliseconds(options.preparePauseMs.value_or(CBootloaderEngine::kPrepareDelayMs));
    console.Line("Image " + options.hexPath + ": " + CountOf(total, "record", "records") + ", " +
                 CountOf(words, "word", "words") + "; writing takes about " +
                 Seconds(EstimatedRunTime(words, pause)));

    ConsoleLoan loan(console);
    PumpSession session(engine, link, &LogToConsole);
    const AdapterWords said = WordsFor(options);
    console.Line(said.which);
    // When the open fails, the status line "<family> Error" comes first, then the family's hint,
    // and the run ends with kExitAdapter.
    if (!session.Open(options.adapter)) {
        console.Line(said.family + " Error");
        console.Error(said.notOpen);
        return kExitAdapter;
    }
    console.Line(said.family + " OK");

    engine.StartUpdate();
    const auto started = Clock::now();
    const auto timeout = std::chrono::seconds(options.timeoutSeconds);
    auto lastProgress = started;
    int32_t lastIndex = -1;
    uint64_t answersAtProgress = 0;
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
        const UpdateProgress p = engine.TakeProgress();
        // verified stays true once done has been seen, even though the loop waits for the reboot
        // before it stops.
        if (p.done) verified = true;
        const auto now = Clock::now();
        const PumpCounters counters = session.Pump().Counters();
        // A change of record index counts as progress. It restarts the quiet timer and notes the
        // read-back count, so a timeout can later count only the answers given since then.
        if (p.recordIndex != lastIndex) {
            lastIndex = p.recordIndex;
            lastProgress = now;
            answersAtProgress = counters.readBackAnswers;
            console.Progress(static_cast<std::size_t>(p.recordIndex), total);
        }
        // The only successful exit from the loop: the image is verified and the reboot command has
        // gone out.
        if (verified && counters.rebootSent) break;
        // The preparation pause is announced only once, the first time its end lies in the future.
        if (const auto pauseEnd = session.Pump().LongPauseUntil(); !pauseAnnounced && pauseEnd > now) {
            pauseAnnounced = true;
            console.Line("Device prepares its flash: waiting " + Seconds(pauseEnd - now));
        }
        // The preparation pause is a wait the protocol asks for, not a stall.
        const auto quietSince = std::max(lastProgress, session.Pump().LongPauseUntil());
        if (now > quietSince + timeout) {
            console.EndProgress();
            const uint64_t answers = counters.readBackAnswers - answersAtProgress;
            const std::string where = "no progress for " + std::to_string(options.timeoutSeconds) +
                                      " s after " + std::to_string(lastIndex) + " of " +
                                      CountOf(total, "record", "records");
            // A link that reports lost contact takes precedence and gives kExitConnectionLost
            // instead of a timeout.
            if (const std::string lost = link.LostContact(); !lost.empty()) {
                console.Error(where + ": " + lost);
                result = kExitConnectionLost;
                break;
            }
            // Read-backs since the last progress tell a device that answers with the wrong word
            // apart from one that does not answer at all.
            if (answers > 0) {
                console.Error(where + ": the device answers (" + CountOf(answers, "read-back", "read-backs") +
                              "), but never with the word written; is the image meant for this device, "
                              "is its flash write-protected?");
            } else {
                console.Error(where +
                              ": the device does not answer (is it powered, on the bus, at 250 kbit/s?)");
            }
            result = kExitTimeout;
            break;
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
    const auto finished = Clock::now();
    // The counters are taken before Shutdown, after the loop has ended by any route.
    const PumpCounters counters = session.Pump().Counters();
    console.EndProgress();
    if (options.family == nuvaro::tools::Family::kFentra) {
        console.Line("Closing the FENTRA adapter (" + AdapterText(options.adapter) +
                     "); the driver reports its requests: ERROR = not answered in time, OK = answered, "
                     "READ/WRITE ERROR = register access answered for another register");
    } else {
        console.Line("Closing the " + said.which);
    }
    session.Shutdown();
    console.Line("Frames sent: " + std::to_string(counters.framesSent) +
                 ", repeated after silence: " + std::to_string(counters.framesResent) +
                 ", received: " + std::to_string(counters.framesReceived));
    // Failures return only after the adapter is closed and the frame counts are printed. The
    // reboot and verified lines appear only on success.
    if (result != kExitOk) return result;

    console.Line("Reboot OK");
    console.Line("Verified " + CountOf(words, "word", "words") + " in " +
                 CountOf(total, "record", "records") + " in " + Seconds(finished - started) +
                 "; reboot command sent");
    // The optional device check runs last, only after a verified run. A reported difference turns
    // the result into kExitVerifyFailed.
    if (hooks.checkDevice) {
        if (std::string problem = hooks.checkDevice(image.Records); !problem.empty()) {
            console.Error(problem);
            return kExitVerifyFailed;
        }
    }
    return kExitOk;
}

}  // namespace ketrion::cli
