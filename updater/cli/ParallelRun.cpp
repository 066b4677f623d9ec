// The run over several adapters, and the run record it leaves.
#include "ParallelRun.h"

#include <charconv>
#include <cstdio>
#include <fstream>

#include "FentraAdapterList.h"
#include "ParallelFlash.h"
#include "RunRecord.h"
#include "Sha256.h"
#include "ketrion/HexReader.h"

namespace ketrion::cli {
namespace {

// HashFile reads the image in pieces of this size, so its memory use stays the same whatever the
// size of the file.
constexpr std::size_t kHashChunk = 64 * 1024;

// Adds up the WordCount of every record; an empty list gives 0. The sum fills record.image.words,
// and the image line printed before the flashing shows it.
uint64_t WordCount(const std::vector<FlashRecord>& records) {
    uint64_t words = 0;
    for (const auto& r : records) words += r.WordCount;
    return words;
}

}  // namespace

// Sets size to 0, then hashes each piece as it is read. A 150 KiB file is read as 64, 64 and 22
// KiB, giving size 153600. An empty file gives size 0 and the hash of no bytes. On failure sha256
// keeps its old value.
bool HashFile(const std::string& path, uint64_t& size, std::string& sha256) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Sha256 hash;
    std::vector<uint8_t> chunk(kHashChunk);
    size = 0;
    // The read that reaches the end of the file sets the fail bit, but gcount still reports the
    // bytes it got. Those bytes are hashed before the loop ends.
    while (in) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        hash.Update({chunk.data(), got});
        size += got;
    }
    // The end of the file leaves eof and fail set, which is the normal way out of the loop. Only
    // the bad bit marks a read error.
    if (in.bad()) return false;
    sha256 = ToHex(hash.Final());
    return true;
}

bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot create '" + temporary + "'";
            return false;
        }
        out << text;
        out.flush();
        if (!out) {
            error = "cannot write '" + temporary + "'";
            std::remove(temporary.c_str());
            return false;
        }
    }
    // If the rename fails, the target keeps its old content and the temporary file is removed. Any
    // stale file with the ".tmp" name is overwritten by the next call.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace '" + path + "'";
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Each text without a colon goes to every device; "K:F" goes to device K only. Pieces are joined
// with commas in the order given. For example, {"lost=0.1", "2:silent"} with 3 devices gives
// {"lost=0.1", "lost=0.1,silent", "lost=0.1"}.
std::optional<std::vector<std::string>> FaultsPerDevice(const std::vector<std::string>& texts, std::size_t devices,
                                                        std::string& error) {
    std::vector<std::string> perDevice(devices);
    // Empty pieces are skipped, so "2:" adds nothing and no leading or doubled comma appears.
    auto add = [](std::string& to, const std::string& faults) {
        if (faults.empty()) return;
        if (!to.empty()) to += ',';
        to += faults;
    };
    for (const std::string& text : texts) {
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos) {
            for (auto& d : perDevice) add(d, text);
            continue;
        }
        std::size_t device = 0;
        const char* end = text.data() + colon;
        // The number must fill everything before the first colon. In "2x:lost", parsing stops at
        // 'x', so ptr != end; "0:lost" fails the range check.
        const auto [ptr, ec] = std::from_chars(text.data(), end, device);
        if (colon == 0 || ec != std::errc() || ptr != end || device < 1 || device > devices) {
            error = "'" + text + "': the device before ':' must be a number from 1 to " + std::to_string(devices);
            return std::nullopt;
        }
        // Only the first colon splits the text, so "3:a:b" gives device 3 the text "a:b".
        add(perDevice[device - 1], text.substr(colon + 1));
    }
    return perDevice;
}

// The steps run in order: hash the file, parse it, choose adapters, flash, print the summary, then
// write the record. Any failure before the flashing returns early, and no device is touched. The
// callbacks capture board and the local flash by reference, so they must not be called after this
// function returns.
ExitCode RunParallel(const ParallelRunOptions& options, DeviceBoard& board, std::ostream& jsonOut) {
    RunRecord record;
    record.toolVersion = KETRION_TOOL_VERSION;
    record.image.path = options.hexPath;
    if (!HashFile(options.hexPath, record.image.size, record.image.sha256)) {
        board.Error("cannot read '" + options.hexPath + "'");
        return kExitFileUnreadable;
    }
    const HexImage image = ReadHexFile(options.hexPath);
    if (image.Report.Status != HexLoadStatus::Loaded) {
        board.Error(DescribeHexLoad(image.Report, options.hexPath));
        // An image that could not be opened exits as unreadable. Every other status that is not
        // Loaded, such as no data in the window, exits with kExitNoData.
        return image.Report.Status == HexLoadStatus::OpenFailed ? kExitFileUnreadable : kExitNoData;
    }
    record.image.records = image.Records.size();
    record.image.words = WordCount(image.Records);
    board.Line("Image " + options.hexPath + ": " + std::to_string(record.image.records) + " records, " +
               std::to_string(record.image.words) + " words, SHA-256 " + record.image.sha256);

    ParallelFlashOptions flash;
    flash.adapters = options.adapters;
    if (flash.adapters.empty()) {
        // Each adapter found is added as a choice by serial, marked true, in the same form that
        // --serial produces.
        for (const FoundAdapter& a : ListFentraAdapters()) flash.adapters.push_back({true, a.serial});
        if (flash.adapters.empty()) {
            board.Error("no FENTRA adapter found; check that they are plugged in and that you may access them "
                        "(see the udev rule in the README)");
            return kExitAdapter;
        }
    }
    std::string names;
    for (const auto& a : flash.adapters) names += (names.empty() ? "" : ", ") + AdapterLabel(a);
    board.Line("FENTRA adapters (" + std::to_string(flash.adapters.size()) + "): " + names);
    flash.timeout = std::chrono::seconds(options.timeoutSeconds);
    flash.preparePauseMs = options.preparePauseMs;
    flash.interrupted = options.interrupted;
    flash.checkDevice = options.checkDevice;
    // The int argument is ignored. The device index picks the adapter label, so it must be below
    // flash.adapters.size().
    flash.driverText = [&board, &flash](std::size_t device, int, const char* text) {
        board.Line(AdapterLabel(flash.adapters[device]) + ": " + text);
    };
    flash.progress = [&board](const std::vector<DeviceProgress>& devices) { board.Show(devices); };

    const ParallelFlashResult result = RunParallelFlash(image.Records, flash);
    // End is called before the summary table is printed, so the table goes below the finished
    // progress display.
    board.End();
    record.devices = result.devices;
    std::string table = FormatSummaryTable(result.devices);
    table.pop_back();  // the line brings its own newline
    board.Line(table);
    // Each device that is not Verified gets an error line with its serial and message.
    for (const DeviceRun& run : result.devices)
        if (run.result != DeviceResult::Verified) board.Error(run.serial + ": " + run.message);

    // The exit code follows the worst device result. A failed record write changes only a success
    // into kExitInternal, so a device failure code is kept.
    ExitCode code = ExitCodeFor(result.worst);
    if (options.jsonPath) {
        const std::string json = RunRecordJson(record);
        std::string error;
        if (*options.jsonPath == "-") {
            // With "-", the record goes straight to jsonOut with no temporary file, and the state
            // of the stream is not checked here.
            jsonOut << json << std::flush;
        } else if (!WriteFileWhole(*options.jsonPath, json, error)) {
            board.Error("run record not written: " + error);
            // The devices may be fine, but the line asked for the record: the run is not complete.
            if (code == kExitOk) code = kExitInternal;
        } else {
            board.Line("Run record written to " + *options.jsonPath);
        }
    }
    return code;
}

}  // namespace ketrion::cli
