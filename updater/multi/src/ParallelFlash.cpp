// The parallel run: open each adapter, start each device's update, then watch them all until
// each has verified its image, failed or lost its adapter.
#include "ketrion/ParallelFlash.h"

#include <algorithm>
#include <thread>

#include "ketrion/DeviceLogSlot.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "ketrion/FentraLink.h"
#include "ketrion/PumpSession.h"
#include "ketrion/KetrionProtocol.h"

namespace ketrion {
namespace {

using Clock = std::chrono::steady_clock;

// Passes frames through and counts read-back queries repeated for a word already queried: after
// silence (the engine's repetition) or after a wrong echo (the word is written again).
class RetryCountingLink final : public AdapterLink {
public:
    // Wraps the device's own adapter; every call but Send goes straight through.
    explicit RetryCountingLink(AdapterLink& inner) : m_inner(inner) {}
    void Choose(const AdapterChoice& c) override { m_inner.Choose(c); }
    bool Open(AdapterLogFn log) override { return m_inner.Open(log); }
    void Close() override { m_inner.Close(); }
    bool Receive(CANMsg& msg) override { return m_inner.Receive(msg); }
    std::string LostContact() const override { return m_inner.LostContact(); }
    void Send(const CANMsg& msg) override {
        // Only read-back commands to the bootloader count. The address is taken from bytes 1 to 3,
        // low byte first.
        if (msg.Id11 == kBootloaderCanId && msg.DLC >= 4 && msg.Data[0] == kCmdReadBack) {
            const uint32_t address = msg.Data[1] | msg.Data[2] << 8 | msg.Data[3] << 16;
            // A query for the same address as the one before is a repetition: 0x000400 then
            // 0x000400 adds one, 0x000400 then 0x000404 adds none.
            if (m_queried && address == m_lastQuery) m_retries.fetch_add(1, std::memory_order_relaxed);
            m_queried = true;
            m_lastQuery = address;
        }
        m_inner.Send(msg);
    }
    uint64_t Retries() const { return m_retries.load(std::memory_order_relaxed); }

private:
    AdapterLink& m_inner;
    bool m_queried = false;  // pump thread only
    uint32_t m_lastQuery = 0;
    // Atomic because the poll loop reads it from the calling thread while the pump thread writes
    // it.
    std::atomic<uint64_t> m_retries{0};
};

// pumpEngine and link hold references to engine and *adapter, which are declared, and so built,
// before them.
struct Device {
    explicit Device(std::unique_ptr<AdapterLink> adapterLink)
        : adapter(std::move(adapterLink)), link(*adapter) {}

    CBootloaderEngine engine;
    BootloaderUpdateEngine pumpEngine{engine};
    std::unique_ptr<AdapterLink> adapter;
    RetryCountingLink link;
    std::unique_ptr<DeviceLogSlot> logSlot;
    std::unique_ptr<PumpSession> session;  // last: stops the pump and closes before the rest goes

    DeviceRun run;
    DeviceProgress progress;
    // Sticky: once a TakeProgress reports done, every record counts as done from then on.
    bool doneSeen = false;
    // The time recordsDone last changed; quiet time is measured from here.
    Clock::time_point lastProgress{};
    Clock::time_point nextProbe{};
    // Read-back answers counted at the last progress, so a time-out can tell a device that talks
    // from a silent one.
    uint64_t answersAtProgress = 0;
};

// Prefix sums of the word counts, one entry longer than the image. Records of 4, 4 and 2 words
// give {0, 4, 8, 10}: before[k] is the words verified once k records are done, and back() is the
// total.
std::vector<uint64_t> WordsBefore(const std::vector<FlashRecord>& image) {
    std::vector<uint64_t> before(image.size() + 1, 0);
    for (std::size_t i = 0; i < image.size(); ++i) before[i + 1] = before[i] + image[i].WordCount;
    return before;
}

// Calls work(i) for every i below count on at most `threads` threads at once, and returns when
// every call has.
void ForEachBounded(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work) {
    // Workers take indices from one shared counter, so each i is handed out exactly once whatever
    // the thread count.
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> pool;
    // The calling thread is itself a worker, and 0 threads are read as 1. Threads 16 and count 5
    // make 4 extra threads; threads 1 or count 1 make none; count 0 does no work.
    for (std::size_t t = 1; t < std::min(std::max<std::size_t>(threads, 1), count); ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
}

// Fills in the device's run and progress. The poll loop then skips the device and no longer counts
// it as running.
void Finish(Device& d, DeviceResult result, std::string message) {
    d.session->Pump().Stop();  // a failed device's pump would repeat its frame forever
    d.run.end = WallClock::now();
    d.run.result = result;
    d.run.message = std::move(message);
    d.progress.finished = true;
    d.progress.result = result;
}

}  // namespace

std::string AdapterLabel(const AdapterChoice& choice) {
    return choice.bySerial ? choice.text : "device " + choice.text;
}

ParallelFlashResult RunParallelFlash(const std::vector<FlashRecord>& image,
                                     const ParallelFlashOptions& options) {
    const std::vector<uint64_t> wordsBefore = WordsBefore(image);
    const uint64_t wordsTotal = wordsBefore.back();
    const auto probe = options.probe ? options.probe : ProbeAdapter;

    std::vector<std::unique_ptr<Device>> devices;
    for (std::size_t i = 0; i < options.adapters.size(); ++i) {
        auto link =
            options.makeLink ? options.makeLink(i) : std::make_unique<FentraLink>(AdapterSharing::kShared);
        auto d = std::make_unique<Device>(std::move(link));
        d->engine.LoadRecords(image);
        if (options.preparePauseMs) d->engine.SetPrepareDelay(*options.preparePauseMs);
        const AdapterChoice& choice = options.adapters[i];
        d->run.serial = AdapterLabel(choice);
        d->run.family = options.family;
        d->run.wordsTotal = wordsTotal;
        d->progress.serial = d->run.serial;
        d->progress.recordsTotal = image.size();
        d->progress.wordsTotal = wordsTotal;
        if (options.driverText)
            d->logSlot = std::make_unique<DeviceLogSlot>(
                [&options, i](int code, const char* text) { options.driverText(i, code, text); });
        d->session = std::make_unique<PumpSession>(d->pumpEngine, d->link,
                                                   d->logSlot ? d->logSlot->Function() : nullptr);
        devices.push_back(std::move(d));
    }

    // An open takes a few hundred milliseconds (set-up requests and their pauses), so every
    // adapter is opened before any device starts: the devices start together and no run competes
    // with the opens.
    const auto start = [](Device& d) {
        // Devices whose open failed are already finished and are not started.
        if (d.progress.finished) return;
        d.run.start = WallClock::now();
        d.engine.StartUpdate();
        // The stall clock starts at StartUpdate, not at the open, so waiting for the other opens
        // is not quiet time.
        d.lastProgress = Clock::now();
    };
    // Opens spend most of their time waiting for the adapter, so several run at once.
    const auto openStart = Clock::now();
    ForEachBounded(devices.size(), options.openCloseThreads, [&](std::size_t i) {
        Device& d = *devices[i];
        // The start time is taken at the open so that a failed open has one too; start()
        // overwrites it once the device starts.
        d.run.start = WallClock::now();
        // Each index is handled by one worker only, so a device's fields are written by one thread
        // here.
        if (!d.session->Open(options.adapters[i]))
            Finish(d, DeviceResult::kAdapterError,
                   options.adapterWord + " " + d.run.serial + " not found or could not be opened");
        if (!options.openAllFirst) start(d);
    });
    const auto openTime = Clock::now() - openStart;
    if (options.openAllFirst)
        for (auto& d : devices) start(*d);

    for (;;) {
        // Read once per poll, so every device still running is stopped in the same pass.
        const bool stop = options.interrupted && options.interrupted->load();
        const auto now = Clock::now();
        bool running = false;
        std::vector<DeviceProgress> snapshot;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            Device& d = *devices[i];
            if (!d.progress.finished) {
                const UpdateProgress p = d.pumpEngine.TakeProgress();
                d.doneSeen = d.doneSeen || p.done;
                // A negative record index counts as 0. The count is capped at the image size,
                // which keeps wordsBefore in range.
                const auto index = static_cast<std::size_t>(p.recordIndex < 0 ? 0 : p.recordIndex);
                const std::size_t records = d.doneSeen ? image.size() : std::min(index, image.size());
                const uint64_t answers = d.session->Pump().Counters().readBackAnswers;
                // Only a change in finished records counts as progress; answers alone do not reset
                // the stall clock.
                if (records != d.progress.recordsDone) {
                    d.lastProgress = now;
                    d.answersAtProgress = answers;
                }
                d.progress.recordsDone = records;
                d.progress.wordsVerified = wordsBefore[records];
                d.run.wordsVerified = d.progress.wordsVerified;
                d.run.retries = d.link.Retries();
                // While the pause lasts its end lies ahead, so quiet below is negative and neither
                // probe nor time-out fires. Progress at 5 s and a pause until 12 s give quiet 0 at
                // 12 s, not 7 s.
                const auto longPauseEnd = d.session->Pump().LongPauseUntil();
                d.progress.preparing = longPauseEnd > now;
                // The preparation pause is a wait the protocol asks for, not a stall.
                const auto quiet = now - std::max(d.lastProgress, longPauseEnd);
                const AdapterChoice& choice = options.adapters[i];
                bool unplugged = false;
                // Probing starts after presenceCheck of quiet and repeats at most once per
                // presenceCheck. Adapters chosen by number have no serial to probe and are never
                // found unplugged.
                if (quiet > options.presenceCheck && now >= d.nextProbe && choice.bySerial) {
                    d.nextProbe = now + options.presenceCheck;
                    unplugged = probe(choice.text) == AdapterPresence::kAbsent;
                }
                const std::string where =
                    "at record " + std::to_string(records) + " of " + std::to_string(image.size());
                // The order decides the result. A device that is done and rebooted counts as
                // verified even if an interruption came in the same poll; an interruption wins
                // over an unplug, and an unplug over a time-out.
                if (d.doneSeen && d.session->Pump().Counters().rebootSent) {
                    Finish(d, DeviceResult::kVerified, "");
                } else if (stop) {
                    Finish(d, DeviceResult::kInterrupted,
                           "interrupted " + where + "; the device may hold a partial image");
                } else if (unplugged) {
                    Finish(d, DeviceResult::kUnplugged, "adapter unplugged " + where);
                } else if (const std::string lost = d.link.LostContact();
                           quiet > options.timeout && !lost.empty()) {
                    Finish(d, DeviceResult::kConnectionLost,
                           "no progress for " + std::to_string(options.timeout.count() / 1000) + " s " +
                               where + ": " + lost);
                } else if (quiet > options.timeout) {
                    const std::string stalled =
                        "no progress for " + std::to_string(options.timeout.count() / 1000) + " s " + where;
                    // Read-backs that keep coming but never match are another fault than silence.
                    Finish(
                        d, DeviceResult::kNoAnswer,
                        answers > d.answersAtProgress
                            ? stalled + ": the device answers (" +
                                  std::to_string(answers - d.answersAtProgress) +
                                  (answers - d.answersAtProgress == 1 ? " read-back" : " read-backs") +
                                  "), but never with the word written"
                            : stalled +
                                  ": the device does not answer (is it powered, on the bus, at 250 kbit/s?)");
                }
            }
            // Checked after Finish, so on the last pass the snapshot given to progress already
            // shows every device finished.
            running = running || !d.progress.finished;
            snapshot.push_back(d.progress);
        }
        if (options.progress) options.progress(snapshot);
        if (!running) break;
        std::this_thread::sleep_for(options.pollPeriod);
    }

    // Every pump has stopped; the adapters are closed side by side, then the devices checked.
    ParallelFlashResult result;
    result.openTime = std::chrono::duration_cast<std::chrono::milliseconds>(openTime);
    const auto closeStart = Clock::now();
    // Every session is shut down, failed ones included, on up to openCloseThreads threads.
    ForEachBounded(devices.size(), options.openCloseThreads,
                   [&](std::size_t i) { devices[i]->session->Shutdown(); });
    result.closeTime = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closeStart);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        Device& d = *devices[i];
        // Counts exist only for FentraLink adapters whose open succeeded; an adapter error or
        // another link type gives nullopt.
        auto* fentra = dynamic_cast<FentraLink*>(d.adapter.get());
        result.closeCounts.push_back(fentra && d.run.result != DeviceResult::kAdapterError
                                         ? fentra->CloseReportCounts()
                                         : std::nullopt);
        // checkDevice runs after the close and only for verified devices, which it may turn into
        // kMemoryDiffers.
        if (d.run.result == DeviceResult::kVerified && options.checkDevice) {
            if (std::string problem = options.checkDevice(i); !problem.empty()) {
                d.run.result = DeviceResult::kMemoryDiffers;
                d.run.message = std::move(problem);
            }
        }
        // worst is taken after the check, so a memory difference counts in it.
        result.worst = WorseResult(result.worst, d.run.result);
        result.devices.push_back(d.run);
    }
    return result;
}

}  // namespace ketrion
