// The run over several adapters, and the run record it leaves.
#include "ParallelRun.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>

#include "CliConsole.h"
#include "CliOptions.h"
#include "CliPlatform.h"
#include "ketrion/DeviceLogSlot.h"
#include "ketrion/FentraAdapterList.h"
#include "FamilyStations.h"
#include "FlashRun.h"
#include "ketrion/ParallelFlash.h"
#include "ketrion/RunRecord.h"
#include "ketrion/Sha256.h"
#include "ketrion/HexReader.h"
#include "ketrion/Version.h"
#include "nuvarosim/MultiFlashRig.h"

namespace ketrion::cli {
namespace {

// Size of each read while hashing: one buffer of this size is reused for every read, so memory
// stays the same for any length of file.
constexpr std::size_t kHashChunk = 64 * 1024;

// Sum of the words of all records, for the record and the image line; records of 2 and 3 words
// give 5, and an empty list gives 0.
uint64_t WordCount(const std::vector<FlashRecord>& records) {
    uint64_t words = 0;
    for (const auto& r : records) words += r.WordCount;
    return words;
}

}  // namespace

// Gives each driver count its meaning. For serial "A1" with 10 answers the line starts "A1:
// adapter closed; its requests: OK 10 answered". Read and write errors share one legend.
std::string CloseReportLine(const std::string& serial, const RequestCounts& c) {
    return serial + ": adapter closed; its requests: OK " + std::to_string(c.answers) + " answered, ERROR " +
           std::to_string(c.timeouts) + " not answered in time, READ ERROR " + std::to_string(c.readErrors) +
           " / WRITE ERROR " + std::to_string(c.writeErrors) +
           " register access answered for another register";
}

// Prepare calls the lambda, if at all, before it returns, so the captured console and path are
// still in scope when it runs.
std::unique_ptr<RecordTarget> PrepareRecordTarget(const std::string& path, CliConsole& console,
                                                  std::string& error) {
    return RecordTarget::Prepare(path, error, [&console, &path] {
        console.Line("Waiting for a reader of '" + path + "' before the run starts");
    });
}

// The file on disk is read again, so the size and SHA-256 describe its bytes rather than the
// parsed records.
bool HashFile(const std::string& path, uint64_t& size, std::string& sha256) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Sha256 hash;
    std::vector<uint8_t> chunk(kHashChunk);
    size = 0;
    // The last, short read sets eof and fail, yet its gcount bytes are still hashed. A file of 100
    // 000 bytes gives reads of 65 536 and 34 464 bytes; an empty file gives size 0 and the hash of
    // no bytes.
    while (in) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        hash.Update({chunk.data(), got});
        size += got;
    }
    // Eof and fail end every loop normally; only bad marks a read that went wrong.
    if (in.bad()) return false;
    sha256 = ToHex(hash.Final());
    return true;
}

std::optional<std::vector<std::string>> FaultsPerDevice(const std::vector<std::string>& texts,
                                                        std::size_t devices, std::string& error) {
    // One text per device, all empty at first; device K's text sits at index K-1.
    std::vector<std::string> perDevice(devices);
    // Joins fault lists with a comma and skips empty pieces, so "" plus "x" gives "x", not ",x".
    auto add = [](std::string& to, const std::string& faults) {
        if (faults.empty()) return;
        if (!to.empty()) to += ',';
        to += faults;
    };
    for (const std::string& text : texts) {
        const std::size_t colon = text.find(':');
        // A text without a colon applies to every device.
        if (colon == std::string::npos) {
            for (auto& d : perDevice) add(d, text);
            continue;
        }
        // from_chars must use every character before the colon. With 3 devices "2:x" adds "x" to
        // index 1, while ":x", "0:x", "4:x" and "2a:x" are refused.
        std::size_t device = 0;
        const char* end = text.data() + colon;
        const auto [ptr, ec] = std::from_chars(text.data(), end, device);
        if (colon == 0 || ec != std::errc() || ptr != end || device < 1 || device > devices) {
            error =
                "'" + text + "': the device before ':' must be a number from 1 to " + std::to_string(devices);
            return std::nullopt;
        }
        // Everything after the first colon is the fault text, further colons included.
        add(perDevice[device - 1], text.substr(colon + 1));
    }
    return perDevice;
}

// Order of work: record target, image check, hash, adapter list, the flash run, the reports, and
// last the record. Each early return leaves the devices untouched.
ExitCode RunParallel(const ParallelRunOptions& options, CliConsole& console, DeviceBoard& board,
                     std::string& jsonForStdout) {
    // The record's file is checked before anything else: a record that cannot be written is
    // known before any device is flashed.
    std::unique_ptr<RecordTarget> ownTarget;
    RecordTarget* target = options.recordTarget;
    // "-" needs no file, and a target prepared by the caller is used as it is.
    if (options.jsonPath && *options.jsonPath != "-" && target == nullptr) {
        std::string error;
        ownTarget = PrepareRecordTarget(*options.jsonPath, console, error);
        if (!ownTarget) {
            console.Error("--json: " + error + "; nothing was flashed");
            return kExitOutput;
        }
        target = ownTarget.get();
    }
    HexImage image;
    // An image that cannot be written stops the run before any adapter is listed.
    if (ExitCode code = LoadCheckedImage(options.hexPath, console, image); code != kExitOk) return code;
    RunRecord record;
    record.toolVersion = kKetrionFlashVersion;
    record.image.path = options.hexPath;
    // If the file cannot be read the second time, the run ends with kExitFileUnreadable before any
    // device is flashed.
    if (!HashFile(options.hexPath, record.image.size, record.image.sha256)) {
        console.Error("cannot read '" + options.hexPath + "' again for its SHA-256");
        return kExitFileUnreadable;
    }
    record.image.records = image.Records.size();
    record.image.words = WordCount(image.Records);
    console.Line("Image " + options.hexPath + ": " + CountOf(record.image.records, "record", "records") +
                 ", " + CountOf(record.image.words, "word", "words") + ", SHA-256 " + record.image.sha256);

    ParallelFlashOptions flash;
    flash.adapters = options.adapters;
    // Without named adapters, every FENTRA adapter found is taken, chosen by its serial.
    if (flash.adapters.empty()) {
        for (const FoundAdapter& a : ListFentraAdapters()) flash.adapters.push_back({true, a.serial});
        if (flash.adapters.empty()) {
            console.Error(
                "no FENTRA adapter found; check that the adapters are plugged in and that you may "
                "access them (see the udev rule in the README)");
            return kExitAdapter;
        }
        // Only adapters that were found are checked against kMaxLogSlots; named ones are not
        // counted here.
        if (flash.adapters.size() > kMaxLogSlots) {
            console.Error("more than " + std::to_string(kMaxLogSlots) +
                          " FENTRA adapters found; name them with --serial");
            return kExitUsage;
        }
    }
    // The record names adapters by serial number: one chosen by number is asked for its serial.
    for (AdapterChoice& a : flash.adapters) {
        // With makeLink the caller builds each link, so choices by number are left as they are.
        if (options.makeLink) break;
        int index = 0;
        const auto [end, ec] = std::from_chars(a.text.data(), a.text.data() + a.text.size(), index);
        // Only a choice by number whose whole text is a decimal number is looked up. "1" becomes
        // its serial; "1x", or a choice by serial, is skipped. An empty answer keeps the number.
        if (a.bySerial || ec != std::errc() || end != a.text.data() + a.text.size()) continue;
        if (std::string serial = SerialOfDevice(index); !serial.empty()) a = {true, serial};
    }
    std::string names;
    for (const auto& a : flash.adapters) names += (names.empty() ? "" : ", ") + AdapterLabel(a);
    // One adapter gives "FENTRA adapter: A", two give "FENTRA adapters (2): A, B".
    console.Line(flash.adapters.size() == 1
                     ? options.adapterWord + ": " + names
                     : options.adapterWord + "s (" + std::to_string(flash.adapters.size()) + "): " + names);
    flash.family = options.family;
    flash.adapterWord = options.adapterWord;
    // A given makeLink replaces the shared FENTRA link, and the presence probe then always answers
    // kUnknown.
    if (options.makeLink) {
        flash.makeLink = options.makeLink;
        // Only a USB adapter can be unplugged; the others' links report their own troubles.
        flash.probe = [](const std::string&) { return AdapterPresence::kUnknown; };
    }
    flash.timeout = std::chrono::seconds(options.timeoutSeconds);
    flash.preparePauseMs = options.preparePauseMs;
    flash.interrupted = options.interrupted;
    // The lambda reads flash.adapters and image by reference. Both live in this frame until
    // RunParallelFlash has returned.
    if (options.checkDevice)
        flash.checkDevice = [&](std::size_t i) {
            return options.checkDevice(flash.adapters[i], image.Records);
        };
    // The second argument is not used. Heartbeats are dropped; every other driver line gets the
    // adapter's label in front.
    flash.driverText = [&board, &flash](std::size_t device, int, const char* text) {
        if (IsHeartbeatText(text)) return;
        board.Line(AdapterLabel(flash.adapters[device]) + ": " + text);
    };
    flash.progress = [&board](const std::vector<DeviceProgress>& devices) { board.Show(devices); };

    // Returns when every device has ended. board.End then closes the live bars before the plain
    // lines below are printed.
    const ParallelFlashResult result = RunParallelFlash(image.Records, flash);
    board.End();
    // The driver's own close reports carry neither the adapter nor a legend.
    for (std::size_t i = 0; i < result.devices.size(); ++i)
        if (i < result.closeCounts.size() && result.closeCounts[i])
            board.Line(CloseReportLine(result.devices[i].serial, *result.closeCounts[i]));
    // The record takes the per-device results as they were shown on the board.
    record.devices = result.devices;
    std::string table = FormatSummaryTable(result.devices);
    table.pop_back();  // the line brings its own newline
    board.Line(table);
    for (const DeviceRun& run : result.devices)
        if (run.result != DeviceResult::kVerified) board.Error(run.serial + ": " + run.message);

    // The exit code comes from the worst device result. Only a failed record write below can
    // change it, and only from kExitOk.
    ExitCode code = ExitCodeFor(result.worst);
    if (options.jsonPath) {
        const std::string json = RunRecordJson(record);
        std::string error;
        // For "-" the text goes back to the caller, which writes it once standard output is
        // restored.
        if (*options.jsonPath == "-") {
            jsonForStdout = json;
        } else if (!target->Commit(json, error)) {
            board.Error("run record not written: " + error);
            // The devices may be fine, but the record was asked for: the run is not complete.
            if (code == kExitOk) code = kExitOutput;
        } else {
            board.Line("Run record written to " + *options.jsonPath);
        }
    }
    return code;
}

// Turns the command-line options into a ParallelRunOptions and picks the consoles. It builds a
// simulated rig or family stations when asked, runs RunParallel, and last writes a record meant
// for standard output.
ExitCode FlashSeveral(const CliOptions& options, CliConsole& console, const std::atomic<bool>& interrupted) {
    ParallelRunOptions run;
    run.hexPath = options.hexPath;
    run.timeoutSeconds = options.timeoutSeconds;
    run.preparePauseMs = options.preparePauseMs;
    run.jsonPath = options.jsonPath;
    run.interrupted = &interrupted;
    // Each --serial becomes a choice by serial.
    for (const std::string& serial : options.serials) run.adapters.push_back({true, serial});
    // A device chosen by number, or without any choice the default device 0, except that a
    // counted simulation flashes all its devices.
    if (run.adapters.empty() && !options.allAdapters && (options.deviceGiven || options.simulateDevices == 0))
        run.adapters.push_back(options.adapter);

    // Decides where every later line goes: with "-", all human text moves to standard error.
    const bool jsonToStdout = options.jsonPath && *options.jsonPath == "-";
    // Standard output then carries the record alone: status lines and the driver's close reports
    // go to standard error.
    std::optional<StdoutDiversion> diversion;
    // The diversion holds from here until Restore, across the whole run.
    if (jsonToStdout) diversion.emplace();
    const bool terminal = StderrIsTerminal();
    // Standard error gets the terminal's width only when it is a terminal; otherwise the width is
    // 0.
    CliConsole quiet(std::cerr, std::cerr, terminal, terminal ? TerminalColumns() : 0);
    CliConsole& out = jsonToStdout ? quiet : console;

    std::unique_ptr<RecordTarget> target;
    if (options.jsonPath && !jsonToStdout) {
        std::string error;
        target = PrepareRecordTarget(*options.jsonPath, out, error);
        if (!target) {
            out.Error("--json: " + error + "; nothing was flashed");
            // Ctrl+C during the wait for a pipe's reader makes the open fail, and that is reported
            // as kExitInterrupted, not as an output error.
            return interrupted.load() ? kExitInterrupted : kExitOutput;
        }
        run.recordTarget = target.get();
    }

    std::unique_ptr<nuvarosim::MultiFlashRig> rig;
    FamilyStations stations;
    // Other families fill `run` through SetUpFamilyStations. FENTRA uses real adapters unless a
    // simulation is asked for.
    if (options.family != nuvaro::tools::Family::kFentra) {
        if (ExitCode code = SetUpFamilyStations(options, out, run, stations); code != kExitOk) return code;
    } else if (options.simulate) {
        // A simulation without a count has one device.
        const std::size_t count = options.simulateDevices > 0 ? options.simulateDevices : 1;
        std::string error;
        // With count 2, the texts "a" and "2:b" give "a" for device 1 and "a,b" for device 2.
        const auto texts = FaultsPerDevice(options.simulateFaultTexts, count, error);
        if (!texts) {
            out.Error("--simulate-faults: " + error);
            return kExitUsage;
        }
        // This vector shadows the outer FamilyStations `stations` inside this branch only.
        std::vector<nuvarosim::StationOptions> stations(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto faults = nuvarosim::ParseStationFaults((*texts)[i], error);
            if (!faults) {
                out.Error("--simulate-faults: " + error);
                return kExitUsage;
            }
            stations[i].device.Faults = faults->device;
            stations[i].unplugAfterWrites = faults->unplugAfterWrites;
        }
        // The rig is built only after every fault text has parsed, so a bad text stops the run
        // before any simulation exists.
        rig = std::make_unique<nuvarosim::MultiFlashRig>(stations);
        out.Line("Simulation: " + std::to_string(count) + " FENTRA adapter" + (count == 1 ? "" : "s") + " (" +
                 rig->Serial(0) + (count > 1 ? " to " + rig->Serial(count - 1) : "") +
                 "), each with a KETRION device on its own virtual CAN bus at 250 kbit/s");
        // Matches the adapter to a rig device by serial or by index text and compares the first
        // match only. The success line is printed only when the memory equals the image.
        run.checkDevice = [&rig, &out](const AdapterChoice& adapter,
                                       const std::vector<FlashRecord>& records) {
            for (std::size_t i = 0; i < rig->Size(); ++i) {
                const bool same =
                    adapter.bySerial ? rig->Serial(i) == adapter.text : std::to_string(i) == adapter.text;
                if (!same) continue;
                std::string problem = rig->Device(i).CompareWithImage(records);
                if (problem.empty()) out.Line(rig->Serial(i) + ": simulated device memory equals the image");
                return problem;
            }
            return std::string("no simulated device behind ") + AdapterLabel(adapter);
        };
    }

    // The board uses standard output unless that is kept for the record.
    DeviceBoard board(jsonToStdout ? std::cerr : std::cout, std::cerr, terminal,
                      terminal ? TerminalColumns() : 0);
    std::string json;
    const ExitCode code = RunParallel(run, out, board, json);
    // The rig and the stations are released while the diversion still holds; then standard output
    // is given back for the record.
    rig.reset();
    stations = {};
    if (diversion) diversion->Restore();
    // json is non-empty only when "-" was asked for and RunParallel reached the record.
    if (!json.empty()) {
        std::cout << json << std::flush;
        if (!std::cout) {
            console.Error("run record not written: standard output is closed");
            // A failed write to standard output turns success into kExitOutput but keeps an
            // earlier failure code.
            return code == kExitOk ? kExitOutput : code;
        }
    }
    return code;
}

}  // namespace ketrion::cli
